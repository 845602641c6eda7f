// CPU time a waiting program uses: the console probe in a key wait and the
// door at its first prompt, local and remote, each on a pty as the node's
// terminal (and a second pty as the caller's line). Remote runs are also
// made on a caller's port with modem lines and CLOCAL set: the tests'
// stand-in (tests/shim/modem_lines_shim.cpp) gives the pty DCD, CTS and
// DSR, and the door's carrier watcher thread sleeps in TIOCMIWAIT; once
// more with TIOCMIWAIT refused, where the waits look at the carrier every
// 500 ms instead (the stand-in's TIOCMGET reads a file: dearer than a real
// port's). Reads the time every thread of the program spent on a
// CPU from /proc/PID/task/*/schedstat over 10 s of silence. Target: <= 1 ms.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/process_figures.h"
#include "bench/pty_program.h"
#include "tools/bbs_files/bbs_tree.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string Probe = std::string(TOLLNOTE_BUILD_DIR) + "/tests/console_probe";
constexpr int MeasureSeconds = 10;

struct Run {
    pid_t pid = -1;
    int terminal = -1;  // master of the node's terminal
};

enum class Port { None, Pty, ModemLines, ModemLinesPolled };

// Reads whatever the fds have for the given time, so that nothing the
// program writes can block it.
void Drain(const std::vector<int>& fds, int millis) {
    const auto end = Clock::now() + std::chrono::milliseconds(millis);
    while (Clock::now() < end) {
        std::vector<pollfd> p;
        for (int fd : fds)
            if (fd >= 0) p.push_back({fd, POLLIN, 0});
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (poll(p.data(), p.size(), int(left > 0 ? left : 0)) <= 0) continue;
        char buf[4096];
        for (const pollfd& q : p)
            if (q.revents & POLLIN) (void)!read(q.fd, buf, sizeof buf);
            else if (q.revents & (POLLHUP | POLLERR)) return;
    }
}

void Stop(Run& run) {
    kill(run.pid, SIGTERM);
    Drain({run.terminal}, 300);
    waitpid(run.pid, nullptr, 0);
    close(run.terminal);
}

void Measure(const char* what, const std::string& program, Port port, const std::string& home,
             const std::string& probeScript) {
    int caller = -1, callerSlave = -1;
    char slaveName[128] = {};
    std::vector<std::string> env{"PCEXPRESS=C:\\PCE", "TOLLNOTE_DRIVE_C=" + home, "TERM=xterm-256color",
                                 "CONSOLE_PROBE=" + probeScript};
    const bool remote = port != Port::None;
    if (remote) {
        if (openpty(&caller, &callerSlave, slaveName, nullptr, nullptr) != 0) return;
        env.push_back(std::string("TOLLNOTE_COM1=") + slaveName);
    }
    if (port == Port::ModemLines || port == Port::ModemLinesPolled) {
#ifdef TOLLNOTE_MODEM_SHIM
        termios t{};
        tcgetattr(callerSlave, &t);
        t.c_cflag |= CLOCAL;
        tcsetattr(callerSlave, TCSANOW, &t);
        const std::string lines = home + "/lines";
        std::ofstream(lines) << "DCD CTS DSR\n";
        env.push_back(std::string("LD_PRELOAD=") + TOLLNOTE_MODEM_SHIM);
        env.push_back(std::string("TOLLNOTE_SHIM_DEVICE=") + slaveName);
        env.push_back("TOLLNOTE_SHIM_LINES=" + lines);
        if (port == Port::ModemLinesPolled) env.push_back("TOLLNOTE_SHIM_NO_MIWAIT=1");
#else
        std::printf("%-44s  (no stand-in port in this build)\n", what);
        close(caller);
        close(callerSlave);
        return;
#endif
    }
    std::vector<std::string> args{"-N1", "-K500"};
    if (!remote) args.push_back("-L");
    Run run;
    run.pid = ForkOnTerminal(run.terminal, program, args, env);
    if (callerSlave >= 0) close(callerSlave);
    // Start-up and the first screen, then settle into the wait.
    Drain({run.terminal, caller}, 2000);
    const int64_t before = CpuNanos(run.pid);
    Drain({run.terminal, caller}, MeasureSeconds * 1000);
    const int64_t after = CpuNanos(run.pid);
    // A program that has ended (a zombie) no longer counts.
    const bool stillWaiting = Sleeping(run.pid);
    const int threads = ThreadCount(run.pid);
    Stop(run);
    if (caller >= 0) close(caller);
    if (before < 0 || after < 0 || !stillWaiting) {
        std::printf("%-44s  (program ended early)\n", what);
        return;
    }
    const double ms = double(after - before) / 1e6;
    // The polled fallback looks at the carrier twice a second by design;
    // its figure is shown beside the target, not held to it.
    const char* verdict = port == Port::ModemLinesPolled ? "(polling fallback)" : ms <= 1.0 ? "ok" : "OVER TARGET";
    std::printf("%-44s  %8.3f ms CPU in %d s  (%.4f%% of a core; %.1f ms to start; %d thread%s)  %s\n", what, ms,
                MeasureSeconds, ms / (MeasureSeconds * 10.0), double(before) / 1e6, threads, threads == 1 ? "" : "s",
                verdict);
}

}  // namespace

int main() {
    char dir[] = "/tmp/tollnote-idle-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    const std::string home = dir;
    {
        BbsTree tree(home + "/PCE");
        tree.WriteNodeConfig('1', *SampleNodeConfig());
        tree.WriteDropFile('1', SampleDropRecord());
        tree.WriteConferences({"C:\\PCE\\CONF1"});  // C: is the directory above PCE
        tree.CreateMessageBase("CONF1");
    }
    std::printf("Idle CPU during a wait for a key (target <= 1 ms in %d s)\n", MeasureSeconds);
    Measure("console probe, key wait, local", Probe, Port::None, home, "key");
    Measure("console probe, key wait, remote", Probe, Port::Pty, home, "key");
    Measure("console probe, key wait, modem lines", Probe, Port::ModemLines, home, "key");
    Measure("door, first prompt, local", TOLLNOTE_BINARY, Port::None, home, "");
    Measure("door, first prompt, remote", TOLLNOTE_BINARY, Port::Pty, home, "");
    Measure("door, first prompt, modem lines", TOLLNOTE_BINARY, Port::ModemLines, home, "");
    // Two looks at the carrier a second: the price of a device without TIOCMIWAIT.
    Measure("door, first prompt, modem lines, polled", TOLLNOTE_BINARY, Port::ModemLinesPolled, home, "");
    const std::string cleanup = "rm -rf '" + home + "'";
    return std::system(cleanup.c_str()) == 0 ? 0 : 1;
}
