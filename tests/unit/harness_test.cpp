// The end-to-end harness itself: a door process with arguments, environment,
// input and exit status, a caller's line that carries bytes both ways
// and hangs up, and the exit code of a program in a tmux pane.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "tests/support/caller_line.h"
#include "tests/support/door_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmux_pane.h"

namespace {

DoorOptions Shell(const std::string& script) {
    DoorOptions o;
    o.program = "/bin/sh";
    o.args = {"-c", script};
    return o;
}

TEST(DoorProcess, ArgumentsEnvironmentAndInput) {
    DoorOptions echo;
    echo.program = "/bin/echo";
    echo.args = {"one", "two words"};
    DoorResult r = RunDoor(echo);
    EXPECT_EQ(0, r.exitCode);
    EXPECT_EQ("one two words\n", r.localOutput);

    setenv("TOLLNOTE_HARNESS_REMOVED", "still here", 1);
    DoorOptions env = Shell("echo \"$HARNESS_SET:${TOLLNOTE_HARNESS_REMOVED-gone}\"; pwd; echo err >&2");
    env.env["HARNESS_SET"] = "yes";
    env.env["TOLLNOTE_HARNESS_REMOVED"] = std::nullopt;
    env.workingDir = "/";
    r = RunDoor(env);
    unsetenv("TOLLNOTE_HARNESS_REMOVED");
    EXPECT_EQ(0, r.exitCode);
    EXPECT_EQ("yes:gone\n/\nerr\n", r.localOutput);

    // More input than a pipe holds must neither block the test nor be cut.
    DoorOptions cat;
    cat.program = "/bin/cat";
    for (int i = 0; i < 20000; ++i) cat.stdinBytes += "line " + std::to_string(i) + "\n";
    r = RunDoor(cat);
    EXPECT_EQ(0, r.exitCode);
    EXPECT_EQ(cat.stdinBytes, r.localOutput);

    // Without stdinBytes the door reads end of file at once.
    r = RunDoor(Shell("cat; echo done"));
    EXPECT_EQ("done\n", r.localOutput);
}

TEST(DoorProcess, ExitCodesAndSignals) {
    struct Case {
        const char* script;
        int code;
    } cases[] = {
        {"exit 0", 0},
        {"exit 7", 7},
        {"exit 202", 202},
        {"kill -TERM $$", 128 + SIGTERM},
        {"kill -KILL $$", 128 + SIGKILL},
    };
    for (const auto& c : cases) EXPECT_EQ(c.code, RunDoor(Shell(c.script)).exitCode) << c.script;

    DoorOptions missing;
    missing.program = "/nonexistent/tollnote";
    EXPECT_EQ(127, RunDoor(missing).exitCode);
}

TEST(DoorProcess, WaitTimesOutAndSignalEnds) {
    DoorProcess door(Shell("trap 'echo got HUP; exit 99' HUP; echo waiting; while :; do sleep 0.05; done"));
    EXPECT_EQ(std::nullopt, door.Wait(300));
    EXPECT_TRUE(door.Running());
    // Wait until the trap is in place before signalling.
    auto start = std::chrono::steady_clock::now();
    while (door.LocalOutput().find("waiting") == std::string::npos &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
        usleep(10000);
    door.Signal(SIGHUP);
    EXPECT_EQ(99, door.Wait(10000));
    EXPECT_EQ("waiting\ngot HUP\n", door.LocalOutput());
    EXPECT_FALSE(door.Running());
}

// A stand-in for the door: opens the slave the way the driver does, reports
// what it found, echoes one message and waits for the hang-up.
int CallerLineChild(const std::string& path) {
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return 10;
    termios tio{};
    tcgetattr(fd, &tio);
    if (cfgetospeed(&tio) != B19200 || (tio.c_cflag & CSIZE) != CS8 || !(tio.c_lflag & ICANON))
        return 11;
    cfmakeraw(&tio);
    tcsetattr(fd, TCSANOW, &tio);
    if (write(fd, "ready", 5) != 5) return 12;
    std::string got;
    while (got.size() < 4) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) return 13;
        char c;
        if (read(fd, &c, 1) == 1) got += c;
    }
    if (got != "ping") return 14;
    if (write(fd, "pong", 4) != 4) return 15;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0 || !(p.revents & POLLHUP)) return 16;
    char c;
    if (read(fd, &c, 1) != 0) return 17;
    return 0;
}

TEST(CallerLine, RoundTripAndHangup) {
    CallerLine line;
    ASSERT_TRUE(line.open());
    termios tio{};
    ASSERT_EQ(0, tcgetattr(line.masterFd(), &tio));
    EXPECT_EQ(B19200, cfgetospeed(&tio));

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(line.masterFd());  // a fork keeps descriptors: the test's master only
        _exit(CallerLineChild(line.slavePath()));
    }

    EXPECT_TRUE(line.WaitFor("ready"));
    line.Send("ping");
    EXPECT_TRUE(line.WaitFor("pong"));
    EXPECT_EQ("readypong", line.Received());
    EXPECT_FALSE(line.WaitFor("never", 100));
    line.Hangup();
    EXPECT_FALSE(line.open());

    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
}

// The door process must not inherit the test's pty master: if it did, the
// line would keep carrier after Hangup().
TEST(CallerLine, MasterNotInheritedByDoor) {
    CallerLine line;
    DoorOptions o = Shell("ls -l /proc/self/fd/");
    DoorResult r = RunDoor(o);
    EXPECT_EQ(std::string::npos, r.localOutput.find("/dev/ptmx")) << r.localOutput;
    EXPECT_EQ(std::string::npos, r.localOutput.find(line.slavePath())) << r.localOutput;
}

// Runs `body` as the first process of a PID namespace of its own, with
// its own /proc (the harness finds a pane's processes there), so that every
// run gets the same PID, as PIDs that come round again do. Its exit code,
// or NoNamespace when no namespace could be made. The namespace ends with
// it, and every process left in it.
constexpr int NoNamespace = 200;

int InPidNamespace(const std::function<int()>& body) {
    const pid_t outer = fork();
    if (outer == 0) {
        if (unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) _exit(NoNamespace);
        const pid_t first = fork();
        if (first == 0) {
            if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
                _exit(NoNamespace);
            _exit(body());
        }
        int status = 0;
        if (first < 0 || waitpid(first, &status, 0) != first) _exit(NoNamespace);
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
    int status = 0;
    if (outer < 0 || waitpid(outer, &status, 0) != outer) return NoNamespace;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A test program killed while its pane was still up (a time limit, Ctrl-C)
// leaves the pane's files behind; a later one under the same PID must
// still read its own program's exit code, not the one left there.
TEST(TmuxPaneHarness, ExitCodeIsThePanesOwnUnderAReusedPid) {
    TempDir tmp;  // both runs' temporary files and tmux sockets
    const auto privateTmp = [&] {
        setenv("TMPDIR", tmp.path().c_str(), 1);
        setenv("TMUX_TMPDIR", tmp.path().c_str(), 1);
    };
    const int first = InPidNamespace([&] {
        privateTmp();
        auto* pane = new TmuxPane({"/bin/sh", "-c", "exit 0"});
        return pane->WaitForExit().value_or(99);  // and no destructor: nothing cleaned up
    });
    if (first == NoNamespace) GTEST_SKIP() << "no PID namespace of its own (needs root): unshare(CLONE_NEWPID) refused";
    ASSERT_EQ(first, 0);
    const int second = InPidNamespace([&] {
        privateTmp();
        TmuxPane pane({"/bin/sh", "-c", "read line; exit 3"});
        if (pane.WaitForExit(0)) return 98;  // an exit code while the program still waits for its line
        pane.SendKeys({"Enter"});
        return pane.WaitForExit().value_or(99);
    });
    EXPECT_NE(second, 98) << "the second pane read the exit code the first one left behind";
    EXPECT_EQ(second, 3);
}

}  // namespace
