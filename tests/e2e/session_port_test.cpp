// The caller's port on Linux: custom resources from the node's
// configuration are never written into the kernel's port, the node's own
// terminal is never taken for the caller's line, and a hang-up signal in
// the middle of the start-up still leaves the sysop a line.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/e2e/session_fixture.h"
#include "tests/support/fd_reading.h"
#include "tests/support/modem_lines.h"

namespace {

using namespace session_e2e;

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::size_t Count(const std::string& text, std::string_view needle) {
    std::size_t n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// The stand-in port (tests/shim) reports a 16550A at 3F8h, IRQ 4, and
// passes a TIOCSSERIAL on to the kernel, so strace sees any attempt to move
// the port to the configuration's resources.
TEST(SessionPort, CustomIrqAndBaseAreReportedAndNeverWrittenToThePort) {
    SessionBbs bbs;
    auto config = SampleNodeConfig();
    config->CustomIrq = 5;
    config->CustomBase.set(0x2E8);
    bbs.tree.WriteNodeConfig('1', *config);
    bbs.tree.WriteDropFile('1', bbs.drop);
    CallerLine line;
    ModemLines modem(line);

    const std::string trace = bbs.temp.path() + "/trace";
    DoorOptions o = bbs.Options({"-f", "-qq", "-o", trace, "-e", "trace=ioctl", TOLLNOTE_BINARY, "-N1", "-K500"},
                                &line);
    o.program = "/usr/bin/strace";
    modem.Apply(o);
    // LeakSanitizer cannot run under a tracer.
    o.env["ASAN_OPTIONS"] = *o.env["ASAN_OPTIONS"] + ":detect_leaks=0";
    const DoorResult r = RunDoor(o, 30000);
    EXPECT_EQ(r.exitCode, 0) << r.localOutput;

    const std::string calls = ReadText(trace);
    EXPECT_NE(calls.find("TCGETS"), std::string::npos) << "the run was traced";
    EXPECT_EQ(calls.find("TIOCSSERIAL"), std::string::npos) << calls;
    for (const std::string& entry : modem.Log()) EXPECT_EQ(entry.find("TIOCSSERIAL"), std::string::npos) << entry;
    const std::string said =
        "COM1: custom IRQ 5 and base 2E8h in C:\\PCE\\EXPRESS.CF1 are not used on Linux, which owns the port's "
        "resources.";
    EXPECT_EQ(Count(r.localOutput, said), 1u) << r.localOutput;
}

// Waits up to waitMillis for the pipe to have something, then takes it all.
void ReadFor(int fd, std::string& into, int waitMillis) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, waitMillis) > 0) (void)ReadWaiting(fd, into);
}

// The door with a pty as the node's terminal (its standard input and its
// controlling terminal) and its standard output on a pipe, so the sysop's
// lines come as a plain log; TOLLNOTE_COM1 names that terminal.
struct OwnTerminalRun {
    int code = -1;
    std::string log;
    termios before{}, after{};
};

OwnTerminalRun RunOnOwnTerminal(const SessionBbs& bbs, const std::string& device) {
    OwnTerminalRun run;
    int master = -1, slave = -1;
    char name[128] = {};
    int out[2];
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0 || pipe(out) != 0) return run;
    tcgetattr(slave, &run.before);
    const std::string path = device.empty() ? std::string(name) : device;
    const DoorOptions options = bbs.Options({"-N1", "-K500"});
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        const int terminal = open(name, O_RDWR);  // becomes the controlling terminal
        dup2(terminal, STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(out[1], STDERR_FILENO);
        for (const auto& [variable, value] : options.env)
            if (value) setenv(variable.c_str(), value->c_str(), 1);
        setenv("TOLLNOTE_COM1", path.c_str(), 1);
        execl(TOLLNOTE_BINARY, TOLLNOTE_BINARY, "-N1", "-K500", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (pid > 0 && waitpid(pid, &status, WNOHANG) == 0) {
        ReadFor(out[0], run.log, 20);
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
    }
    ReadFor(out[0], run.log, 50);
    tcgetattr(slave, &run.after);
    close(out[0]);
    close(slave);
    close(master);
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(SessionPort, TheNodesOwnTerminalIsRefusedAsTheCallersLine) {
    SessionBbs bbs;
    bbs.WriteNode();
    const auto dropBefore = bbs.DropBytes();
    const std::string link = bbs.temp.path() + "/com1";
    ASSERT_EQ(0, symlink("/proc/self/fd/0", link.c_str()));
    // "" stands for the terminal's own /dev/pts name; the link resolves,
    // in the door, to its own standard input.
    for (const std::string& device : {std::string("/dev/tty"), std::string(""), link}) {
        SCOPED_TRACE(device);
        const OwnTerminalRun run = RunOnOwnTerminal(bbs, device);
        EXPECT_EQ(run.code, 202) << run.log;
        EXPECT_NE(run.log.find("TOLLNOTE_COM1="), std::string::npos) << run.log;
        EXPECT_NE(run.log.find(": the node's own terminal (the door's standard input or output), not a caller's line"),
                  std::string::npos)
            << run.log;
        EXPECT_NE(run.log.find("Failed to open port..."), std::string::npos) << run.log;
        EXPECT_NE(run.log.find("Error code: 202"), std::string::npos) << run.log;
        // The terminal as it was: no raw mode, no flow control left on it.
        EXPECT_EQ(run.before.c_cflag, run.after.c_cflag);
        EXPECT_EQ(run.before.c_lflag, run.after.c_lflag);
        EXPECT_EQ(run.before.c_iflag, run.after.c_iflag);
        EXPECT_EQ(bbs.DropBytes(), dropBefore);
    }
}

// The syscall a process sleeps in, from /proc (7 is poll on x86-64, 271 ppoll).
bool SleepsInPoll(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    in >> number;
    return number == 7 || number == 271;
}

// The node's configuration held by another program: the start-up retries
// the open for about a second, and a SIGHUP then ends it with a line.
TEST(SessionPort, SigHupDuringTheStartUpLeavesALine) {
    SessionBbs bbs;
    bbs.WriteNode();
    const auto dropBefore = bbs.DropBytes();
    HeldLock lock(bbs.tree.Path("EXPRESS.CF1"));
    ASSERT_TRUE(lock.held());
    CallerLine line;
    DoorProcess door(bbs.Options({"-N1", "-K500"}, &line));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!SleepsInPoll(door.pid()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(SleepsInPoll(door.pid()));
    door.Signal(SIGHUP);
    EXPECT_EQ(door.Wait(), 99);
    EXPECT_NE(door.LocalOutput().find("Stopped by signal SIGHUP."), std::string::npos) << door.LocalOutput();
    EXPECT_EQ(bbs.DropBytes(), dropBefore);
}

}  // namespace
