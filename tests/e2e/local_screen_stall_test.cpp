// A sysop's terminal that stops taking output (a frozen remote session, or
// output held with ^S) must not hold up the caller: drawing pauses and the
// door goes on.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/e2e/door_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace door_test;

// Waits for the child, killing it if it is still there after the timeout.
int WaitOrKill(pid_t pid, int timeoutMillis) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMillis);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Everything the terminal has received so far, read from its master.
void ReadTerminal(int master, std::string& seen, int waitMillis) {
    pollfd p{master, POLLIN, 0};
    char buffer[4096];
    while (poll(&p, 1, waitMillis) > 0) {
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) break;
        seen.append(buffer, std::size_t(n));
        waitMillis = 50;
    }
}

// Starts the door with the pty slave as its terminal (stdout and stderr;
// no keyboard).
pid_t StartOnTerminal(const DoorOptions& options, int slave) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int none = open("/dev/null", O_RDONLY);
        dup2(none, STDIN_FILENO);
        dup2(slave, STDOUT_FILENO);
        dup2(slave, STDERR_FILENO);
        for (const auto& [name, value] : options.env)
            if (value) setenv(name.c_str(), value->c_str(), 1);
        setenv("TERM", "xterm-256color", 1);
        std::vector<char*> argv{const_cast<char*>(TOLLNOTE_BINARY)};
        for (const auto& a : options.args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(TOLLNOTE_BINARY, argv.data());
        _exit(127);
    }
    return pid;
}

TEST(LocalScreenStall, HeldSysopTerminalDoesNotHoldUpTheCaller) {
    DoorBbs bbs;
    CallerLine line;
    int master = -1, slave = -1;
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    ASSERT_EQ(0, openpty(&master, &slave, nullptr, nullptr, &size));
    ASSERT_EQ(0, tcflow(slave, TCOOFF));  // the sysop's terminal takes nothing

    const pid_t pid = StartOnTerminal(bbs.Options({"-N1", "-K250000"}, &line), slave);
    ASSERT_GE(pid, 0);

    // The caller gets through the prompts while the sysop's screen is held,
    // past the two seconds after which the drawing pauses.
    ASSERT_TRUE(line.WaitFor(SubjectPrompt(), 15000));
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    ASSERT_TRUE(Type(line, SubjectPrompt(), "Held screen\r"));
    ASSERT_TRUE(line.WaitFor(LinePrompt(1)));

    // The terminal takes output again: without a key from anyone, the next
    // frame cancels whatever sequence was cut short (CAN) and draws the
    // whole screen, with what was typed meanwhile.
    ASSERT_EQ(0, tcflow(slave, TCOON));
    std::string seen;
    const auto redrawn = [&] {
        const std::size_t resumed = seen.rfind('\x18');
        return resumed != std::string::npos && seen.find("Held screen", resumed) != std::string::npos;
    };
    for (int i = 0; i < 150 && !redrawn(); ++i) ReadTerminal(master, seen, 100);
    ASSERT_TRUE(redrawn()) << seen;
    // And it follows the caller from there.
    ASSERT_TRUE(Type(line, LinePrompt(1), "Back again.\r"));
    ASSERT_TRUE(line.WaitFor(LinePrompt(2)));
    const std::size_t before = seen.size();
    for (int i = 0; i < 150 && seen.find("Back again.", before) == std::string::npos; ++i) ReadTerminal(master, seen, 100);
    EXPECT_NE(std::string::npos, seen.find("Back again.", before)) << seen.substr(before);

    ASSERT_TRUE(Type(line, LinePrompt(2), "\r"));
    ASSERT_TRUE(Type(line, MenuPrompt(), "S"));
    EXPECT_TRUE(line.WaitFor("Credits taken.", 15000));
    ReadTerminal(master, seen, 200);
    EXPECT_EQ(0, WaitOrKill(pid, 20000));
    const DropRecord drop = bbs.ReadDrop();
    EXPECT_EQ(1, drop.PostedFlag);
    EXPECT_EQ(750000, drop.UploadBytes.get());
    close(slave);
    close(master);
}

}  // namespace

namespace {

// A node's terminal that nobody reads at all (a frozen ssh session, a tmux
// client gone), in its usual cooked mode: it reports room while it has some,
// and a write of more than that blocks, the more so as each line end grows
// to CR LF on the way in. The pty is filled before the door starts and a
// little is read back, as a reader that took one last look would: the door
// finds room for a frame or two, then none.
// The caller still posts and is charged; a hang-up in the middle of a run
// ends it at once with 99.
TEST(LocalScreenStall, ATerminalNobodyReadsDoesNotHoldUpTheCaller) {
    for (const bool hangUp : {false, true}) {
        SCOPED_TRACE(hangUp ? "hang-up in the middle" : "message posted");
        DoorBbs bbs;
        CallerLine line;
        int master = -1, slave = -1;
        winsize size{};
        size.ws_row = 25;
        size.ws_col = 80;
        ASSERT_EQ(0, openpty(&master, &slave, nullptr, nullptr, &size));
        const int filler = open(ttyname(slave), O_WRONLY | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(filler, 0);
        const std::string piece(256, 'x');
        std::size_t filled = 0;
        for (ssize_t n; (n = write(filler, piece.data(), piece.size())) > 0;) filled += std::size_t(n);
        close(filler);
        ASSERT_GT(filled, 4096u);
        char taken[3000];
        for (std::size_t got = 0; got < sizeof taken;) {
            const ssize_t n = read(master, taken, sizeof taken - got);
            ASSERT_GT(n, 0);
            got += std::size_t(n);
        }
        pollfd room{slave, POLLOUT, 0};
        ASSERT_EQ(1, poll(&room, 1, 1000)) << "the terminal reports room again";

        const pid_t pid = StartOnTerminal(bbs.Options({"-N1", "-K250000"}, &line), slave);
        ASSERT_GE(pid, 0);
        if (!hangUp) {
            ASSERT_TRUE(PostMessage(line, "Nobody reads", {"The sysop's screen is frozen."}));
            EXPECT_TRUE(line.WaitFor("Credits taken.", 15000));
            EXPECT_EQ(0, WaitOrKill(pid, 20000));
            const DropRecord drop = bbs.ReadDrop();
            EXPECT_EQ(1, drop.PostedFlag);
            EXPECT_EQ(750000, drop.UploadBytes.get());
        } else {
            ASSERT_TRUE(Type(line, SubjectPrompt(), "Nobody reads\r"));
            ASSERT_TRUE(Type(line, LinePrompt(1), "First line\r"));
            ASSERT_TRUE(line.WaitFor(LinePrompt(2)));
            line.Hangup();
            EXPECT_EQ(99, WaitOrKill(pid, 1000)) << "ended within a second of the hang-up";
            EXPECT_EQ(0, bbs.ReadDrop().PostedFlag);
        }
        close(slave);
        close(master);
    }
}

// The node's screen as a plain log: stdout a pipe (the BBS captures the
// door's output) that is full and that nobody reads any more. A lost
// carrier's lines for the sysop are given up after the log's patience,
// rather than the door never ending and the node never coming back.
TEST(LocalScreenStall, ALogPipeNobodyReadsDoesNotHoldUpTheEnd) {
    DoorBbs bbs;
    CallerLine line;
    int log[2];
    ASSERT_EQ(0, pipe(log));
    ASSERT_EQ(0, fcntl(log[1], F_SETFL, O_NONBLOCK));
    const std::string piece(4096, 'x');
    while (write(log[1], piece.data(), piece.size()) > 0) {
    }
    ASSERT_EQ(0, fcntl(log[1], F_SETFL, 0));  // handed over blocking, as a BBS would

    // A sanitizer's report at the end (ASan's leak check) would go to
    // stderr, the same full pipe, and hold the door there for ever: it goes
    // to a file of the test's instead, and is shown.
    DoorOptions options = bbs.Options({"-N1", "-K250000"}, &line);
    TempDir reports;
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
        const char* inherited = std::getenv(name);
        options.env[name] =
            std::string(inherited && *inherited ? std::string(inherited) + ":" : "") + "log_path='" + reports.path() + "/report'";
    }
    const pid_t pid = StartOnTerminal(options, log[1]);
    ASSERT_GE(pid, 0);
    close(log[1]);
    ASSERT_TRUE(Type(line, SubjectPrompt(), "Log is full\r"));
    ASSERT_TRUE(line.WaitFor(LinePrompt(1)));
    line.Hangup();
    const auto dropped = std::chrono::steady_clock::now();
    EXPECT_EQ(99, WaitOrKill(pid, 10000)) << "the door must end although its log takes nothing";
    // One wait of the log's patience (2 s), not one per line.
    EXPECT_LT(std::chrono::steady_clock::now() - dropped, std::chrono::seconds(5));
    EXPECT_EQ(0, bbs.ReadDrop().PostedFlag);
    EXPECT_EQ(1000000, bbs.ReadDrop().UploadBytes.get()) << "written back, nothing charged";
    for (const auto& report : std::filesystem::directory_iterator(reports.path())) {
        std::ifstream in(report.path());
        ADD_FAILURE() << "sanitizer report " << report.path().filename() << ":\n" << in.rdbuf();
    }
    close(log[0]);
}

}  // namespace
