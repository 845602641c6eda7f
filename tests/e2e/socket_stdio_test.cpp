// The caller on a raw socket (socat) and on the door's standard input and
// output: a socket, or the pty of an ssh login. In standard I/O mode the
// caller's bytes are never sysop keys and sysop lines never reach them.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <termios.h>

#include "tests/e2e/socket_fixture.h"
#include "tests/support/line_settings.h"

using namespace door_test;
using namespace socket_test;

namespace {

const int32_t StartingCredit = SampleDropRecord().UploadBytes.get();

void ExpectTypicalPostStored(DoorBbs& bbs) {
    std::string error;
    const auto base = ReadMessageBase(bbs.tree().Path("CONF1"), error);
    ASSERT_TRUE(base && base->headers.size() == 1) << error;
    EXPECT_EQ(MessageText(*base, base->headers[0]),
              (std::vector<std::string>{"First line", "Second line", "Third line", ""}));
    const DropRecord after = bbs.ReadDrop();
    EXPECT_EQ(after.UploadBytes.get(), StartingCredit - 250000);
    EXPECT_EQ(after.PostedFlag, 1);
}

void ExpectNothingCharged(DoorBbs& bbs) {
    const DropRecord after = bbs.ReadDrop();
    EXPECT_EQ(after.UploadBytes.get(), StartingCredit);
    EXPECT_EQ(after.PostedFlag, 0);
}

}  // namespace

TEST(SocketRaw, PostOverARawSocket) {
    SocketCall call;
    CallerLine& line = call.Socat().line();
    const int connection = call.Accept();
    ASSERT_GE(connection, 0);
    DoorProcess& door = call.Start(call.Options("fd:3", {{3, connection}}));
    ASSERT_TRUE(PostMessage(line, "Hello all", {"First line", "Second line", "Third line"}));
    ASSERT_EQ(door.Wait(20000), 0) << door.LocalOutput();
    line.Drain();
    EXPECT_EQ(line.Received(), TypicalRunCallerBytes());
    ExpectTypicalPostStored(call.bbs());
    // The door sent without Nagle's delay while it ran; the BBS gets its
    // socket back as it was.
    int noDelay = -1;
    socklen_t size = sizeof noDelay;
    ASSERT_EQ(getsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &noDelay, &size), 0);
    EXPECT_EQ(noDelay, 0);
}

TEST(SocketRaw, HangUpsBothWays) {
    {
        SCOPED_TRACE("the caller's client goes away");
        SocketCall call;
        ClientOnPty& socat = call.Socat();
        const int connection = call.Accept();
        DoorProcess& door = call.Start(call.Options("fd:3", {{3, connection}}));
        ASSERT_TRUE(Type(socat.line(), SubjectPrompt(), "Half"));
        socat.process().Signal(SIGTERM);
        EXPECT_EQ(door.Wait(15000), 99) << door.LocalOutput();
        ExpectNothingCharged(call.bbs());
    }
    {
        SCOPED_TRACE("the sysop hangs up");
        SocketCall call;
        ClientOnPty& socat = call.Socat();
        const int connection = call.Accept();
        DoorOptions options = call.Options("fd:3", {{3, connection}});
        options.env["TOLLNOTE_CONSOLE"] = call.ConsoleTty();
        DoorProcess& door = call.Start(options);
        ASSERT_TRUE(socat.line().WaitFor(SubjectPrompt()));
        ASSERT_TRUE(call.ConsolePane().WaitForText("Subject")) << call.ConsolePane().CaptureText();
        call.ConsolePane().SendKeys({"M-h"});
        EXPECT_EQ(door.Wait(15000), 96) << door.LocalOutput();
        // socat sees the connection end and leaves, though the test holds a copy.
        EXPECT_TRUE(socat.process().Wait(5000).has_value());
    }
}

// The door's stdin and stdout are the connection; the node's screen is a
// tmux pane named by TOLLNOTE_CONSOLE, where the sysop sees the mirror.
TEST(StandardIo, PostOnASocketWithTheMirrorOnAConsole) {
    SocketCall call;
    CallerLine& line = call.Socat().line();
    const int connection = call.Accept();
    DoorOptions options = call.Options("stdio", {{0, connection}, {1, connection}});
    options.env["TOLLNOTE_CONSOLE"] = call.ConsoleTty();
    DoorProcess& door = call.Start(options);
    TmuxPane& pane = call.ConsolePane();
    ASSERT_TRUE(pane.WaitForText("Subject")) << pane.CaptureText();
    ASSERT_TRUE(PostMessage(line, "Hello all", {"First line", "Second line", "Third line"}));
    ASSERT_TRUE(pane.WaitForText("Saved! Credits taken.")) << pane.CaptureText();
    EXPECT_NE(pane.CaptureText().find("2> Second line"), std::string::npos) << pane.CaptureText();
    ASSERT_EQ(door.Wait(20000), 0) << door.LocalOutput();
    line.Drain();
    EXPECT_EQ(line.Received(), TypicalRunCallerBytes());
    ExpectTypicalPostStored(call.bbs());
}

// What a terminal sends for Alt-H (the sysop's hang-up), Alt-T (throw
// out) and F1, typed by the caller: keys for the door, which the Esc
// ends, never the sysop's.
TEST(StandardIo, CallerKeysAreNeverSysopKeys) {
    SocketCall call;
    CallerLine& line = call.Socat().line();
    const int connection = call.Accept();
    DoorProcess& door = call.Start(call.Options("stdio", {{0, connection}, {1, connection}}));
    ASSERT_TRUE(line.WaitFor(SubjectPrompt()));
    line.Send("\x1bh\x1bt\x1bOP");
    EXPECT_EQ(door.Wait(15000), 0) << door.LocalOutput();
    ExpectNothingCharged(call.bbs());
    line.Drain();
    // No status bar, no sysop line ever went to the caller.
    EXPECT_EQ(line.Received().find("Exit code"), std::string::npos);
    EXPECT_EQ(line.Received().find("\x1b[1;1H"), std::string::npos);
}

// Sysop lines go to standard error, unless that is the caller's connection
// too; the caller gets only what is meant for the caller.
TEST(StandardIo, SysopLinesStayOffTheCallersConnection) {
    for (const bool stderrIsCaller : {false, true}) {
        SCOPED_TRACE(stderrIsCaller ? "stderr is the connection" : "stderr of its own");
        SocketCall call;
        CallerLine& line = call.Socat().line();
        const int connection = call.Accept();
        std::vector<std::pair<int, int>> fds = {{0, connection}, {1, connection}};
        if (stderrIsCaller) fds.push_back({2, connection});
        DoorProcess& door = call.Start(call.Options("stdio", fds, {"-N1", "-K250000", "-T0"}));
        EXPECT_EQ(door.Wait(15000), 97) << door.LocalOutput();
        line.Drain();
        EXPECT_NE(line.Received().find("Times up 4 today... Hanging upp phone!"), std::string::npos);
        EXPECT_EQ(line.Received().find("Exit code"), std::string::npos) << line.Received();
        EXPECT_EQ(door.LocalOutput().find("Exit code: 97") != std::string::npos, !stderrIsCaller)
            << door.LocalOutput();
    }
}

// An ssh login: the door's stdin and stdout are the caller's pty. Its
// settings are kept, made raw for the run, and put back.
TEST(StandardIo, PostOnTheSshLoginsPty) {
    SocketCall call;
    CallerLine line;
    termios before{};
    ASSERT_EQ(tcgetattr(line.masterFd(), &before), 0);
    const int slave = open(line.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    DoorProcess& door = call.Start(call.Options("stdio", {{0, slave}, {1, slave}}));
    close(slave);
    ASSERT_TRUE(PostMessage(line, "Hello all", {"First line", "Second line", "Third line"}));
    ASSERT_EQ(door.Wait(20000), 0) << door.LocalOutput();
    line.Drain();
    EXPECT_EQ(line.Received(), TypicalRunCallerBytes());
    ExpectTypicalPostStored(call.bbs());
    termios after{};
    ASSERT_EQ(tcgetattr(line.masterFd(), &after), 0);
    ExpectSameExceptHupcl(before, after);
}

TEST(StandardIo, LinesThatAreNoneAreRefused) {
    struct Row {
        const char* value;
        const char* words;
    };
    for (const Row& r : {Row{"fd:77", "descriptor 77 is not open"}, Row{"telnet:fd:x", "not a line"},
                         Row{"ttyS0", "not a line"}, Row{"fd:0", "descriptor 0 is neither a socket nor a terminal"}}) {
        SCOPED_TRACE(r.value);
        SocketCall call;
        DoorProcess& door = call.Start(call.Options(r.value, {}));
        EXPECT_EQ(door.Wait(10000), 202);
        EXPECT_NE(door.LocalOutput().find(std::string("TOLLNOTE_COM1=") + r.value + ": " + r.words),
                  std::string::npos)
            << door.LocalOutput();
        EXPECT_NE(door.LocalOutput().find("Failed to open port..."), std::string::npos);
    }
}
