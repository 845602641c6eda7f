// A program started the way a node runs it, for the benchmarks that time
// the door against a minimal C program: the node's terminal is a pty whose
// master the benchmark reads, the caller's line a second pty.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "bench/process_figures.h"
#include "bench/raw_pty.h"

struct PtyProgram {
    pid_t pid = -1;
    int terminal = -1;  // master of the node's terminal
    int caller = -1;    // master of the caller's line
    std::string fromCaller;  // what the program sent on the line so far
    std::size_t terminalBytes = 0;  // what it has drawn on the node's terminal so far
    std::chrono::steady_clock::time_point exec;  // the child's clock just before its execv
};

// A page shared with the children, where each notes the moment of its exec.
inline std::chrono::steady_clock::time_point* ExecStamp() {
    static auto* page = static_cast<std::chrono::steady_clock::time_point*>(
        mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    return page;
}

// The CPU every child is moved to before its exec, or -1 to leave it in the
// parent's set. A benchmark that compares two programs pins both to one
// CPU: otherwise the scheduler places each child on whichever CPU it likes,
// and on a shared virtual machine the CPUs can differ in speed by a third
// at any moment, so the figures would compare CPUs, not programs.
inline int ChildCpu = -1;

inline void PinToCpu(int cpu) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    (void)sched_setaffinity(0, sizeof one, &one);
}

// Keeps this process on the first CPU it may use and gives the children
// the next one, so that the benchmark's own work never shares their CPU.
// With a single CPU allowed, all share it.
inline void PinThisProcessAndChildren() {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
    int mine = -1, theirs = -1;
    for (int cpu = 0; cpu < CPU_SETSIZE && theirs < 0; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed)) continue;
        if (mine < 0) mine = cpu; else theirs = cpu;
    }
    if (mine < 0) return;
    PinToCpu(mine);
    ChildCpu = theirs < 0 ? mine : theirs;
}

// Starts `program` with `env` added, on a fresh 80x25 pty as the node's
// terminal, whose master it leaves in `terminal`; the child notes the
// moment of its exec.
inline pid_t ForkOnTerminal(int& terminal, const std::string& program, const std::vector<std::string>& args,
                            std::vector<std::string>& env) {
    // Mapped here, before the fork: a page the child mapped itself would
    // be its own, and the benchmark would read a clock of zero.
    ExecStamp();
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, &size);
    if (pid == 0) {
        for (std::string& e : env) putenv(e.data());
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (ChildCpu >= 0) PinToCpu(ChildCpu);
        *ExecStamp() = std::chrono::steady_clock::now();
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

// `modemShim`: the tests' stand-in port with modem lines (an LD_PRELOAD
// library), which gives the caller's pty the lines named in `linesFile`, so
// that the door runs its carrier-watch thread as on a real port.
inline PtyProgram StartOnPtys(const std::string& program, const std::vector<std::string>& args,
                              std::vector<std::string> env, const std::string& modemShim = "",
                              const std::string& linesFile = "") {
    PtyProgram run;
    int callerSlave = -1;
    std::string slaveName;
    if (!OpenRawPty(run.caller, callerSlave, slaveName, !modemShim.empty())) return run;
    env.push_back("TOLLNOTE_COM1=" + slaveName);
    if (!modemShim.empty()) {
        env.push_back("LD_PRELOAD=" + modemShim);
        env.push_back("TOLLNOTE_SHIM_DEVICE=" + slaveName);
        env.push_back("TOLLNOTE_SHIM_LINES=" + linesFile);
    }
    run.pid = ForkOnTerminal(run.terminal, program, args, env);
    close(callerSlave);
    // The child has noted its moment once the pty's master sees it running;
    // read it after the first byte, when it is certainly there.
    fcntl(run.terminal, F_SETFL, O_NONBLOCK);
    fcntl(run.caller, F_SETFL, O_NONBLOCK);
    return run;
}

// Takes what a poll of {caller, terminal} found: the node's terminal's
// bytes counted, the line's kept.
inline void ReadReady(PtyProgram& run, const pollfd (&ready)[2], char* buf, std::size_t size) {
    if (ready[1].revents & POLLIN) {
        const ssize_t n = read(run.terminal, buf, size);
        if (n > 0) run.terminalBytes += std::size_t(n);
    }
    if (ready[0].revents & POLLIN) {
        const ssize_t n = read(run.caller, buf, size);
        if (n > 0) run.fromCaller.append(buf, std::size_t(n));
    }
}

// Reads both masters until the caller's line has shown `needle` (counted
// from `from`), or the time is up; the node's terminal is read throughout
// so that the program never waits on it.
inline bool PumpUntil(PtyProgram& run, std::string_view needle, std::size_t from = 0, int timeoutMillis = 20000) {
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMillis);
    char buf[8192];
    while (run.fromCaller.find(needle, from) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p[2] = {{run.caller, POLLIN, 0}, {run.terminal, POLLIN, 0}};
        if (poll(p, 2, int(left)) <= 0) continue;
        ReadReady(run, p, buf, sizeof buf);
        if ((p[0].revents | p[1].revents) & POLLHUP && !(p[0].revents & POLLIN) && !(p[1].revents & POLLIN)) return false;
    }
    return true;
}

// Keeps reading both masters for a while: whatever the program still draws.
inline void PumpFor(PtyProgram& run, int millis) {
    PumpUntil(run, std::string_view("\x01\x02never\x03", 8), run.fromCaller.size(), millis);
}

inline void Send(const PtyProgram& run, std::string_view bytes) {
    (void)!write(run.caller, bytes.data(), bytes.size());
}

inline void StopProgram(PtyProgram& run) {
    if (run.pid > 0) {
        kill(run.pid, SIGKILL);
        waitpid(run.pid, nullptr, 0);
    }
    if (run.terminal >= 0) close(run.terminal);
    if (run.caller >= 0) close(run.caller);
    run = PtyProgram{};
}

// After a key's echo: the node's terminal has been drawn on since `drawn`
// and the program has gone back to sleep with nothing more to draw, so
// that every key is measured whole, wait included.
inline bool PumpUntilSettled(PtyProgram& run, std::size_t drawn, int timeoutMillis = 5000) {
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMillis);
    char buf[8192];
    while (Clock::now() < end) {
        pollfd p{run.terminal, POLLIN, 0};
        if (poll(&p, 1, run.terminalBytes > drawn ? 1 : 50) > 0 && (p.revents & POLLIN)) {
            const ssize_t n = read(run.terminal, buf, sizeof buf);
            if (n > 0) run.terminalBytes += std::size_t(n);
            continue;
        }
        if (run.terminalBytes > drawn && Sleeping(run.pid)) return true;
    }
    return false;
}
