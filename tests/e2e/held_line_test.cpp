// A caller's line held by flow control while carrier stays up (CTS kept
// low, a peer that stopped reading), made with TCOOFF on the line's pty,
// which then takes no byte at all. The door is listing a full message to
// the caller when the line stops, so its output waits: the sysop's keys
// still act, the time limit still applies, and a line that takes nothing
// for 300 seconds ends the run with 99 instead of parking the node.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "tests/e2e/door_fixture.h"
#include "tests/e2e/session_fixture.h"
#include "tests/e2e/sysop_fixture.h"

namespace {

using sysop_test::KnownDrop;
using sysop_test::NodeOptions;
using sysop_test::SysopNode;

void SetLineFlow(const CallerLine& line, int action) {
    const int slave = open(line.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(slave, 0);
    ASSERT_EQ(tcflow(slave, action), 0);
    close(slave);
}

constexpr const char* NodeMenu = "Option?";

// The row of the node's screen that shows the menu, 0 when none does.
int MenuRow(const PaneCapture& screen) {
    int row = 0;
    for (int r = 1; r <= screen.rows; ++r)
        if (screen.RowText(r).find(NodeMenu) != std::string::npos) row = r;
    return row;
}

// The list has begun on the node's screen: a line of the message below
// the menu, or the menu scrolled away by them.
bool ListBelowTheMenu(const PaneCapture& screen) {
    for (int r = MenuRow(screen) + 1; r <= screen.rows; ++r)
        if (screen.RowText(r).find("> m") != std::string::npos) return true;
    return false;
}

// Fifty lines of 73 characters, then the menu; the line is held and the
// caller asks for the list, more than the door's transmit buffer holds.
// Returns how much the caller had received when the line stopped, once
// the door has taken the L and its output waits: nothing can leave the
// line, so the first wait the list comes to is the wait for line room,
// and every key sent from then on reaches the door there.
std::size_t HoldTheLineDuringAList(SysopNode& node) {
    CallerLine& line = node.line();
    const std::string text(73, 'm');
    EXPECT_TRUE(door_test::Type(line, door_test::SubjectPrompt(), "Held line\r"));
    for (int n = 1; n <= 50; ++n) EXPECT_TRUE(door_test::Type(line, door_test::LinePrompt(n), text + "\r"));
    EXPECT_TRUE(line.WaitFor(door_test::MenuPrompt()));
    // The menu on the node's screen first, or the typed lines there would
    // pass for the list.
    EXPECT_TRUE(node.pane().WaitUntil([](const PaneCapture& c) { return MenuRow(c) > 0; }))
        << node.pane().CaptureText();
    line.Drain(100);
    const std::size_t before = line.Received().size();
    SetLineFlow(line, TCOOFF);
    line.Send("L");
    EXPECT_TRUE(node.pane().WaitUntil(ListBelowTheMenu)) << node.pane().CaptureText();
    return before;
}

// What reaches the caller once the line is let go again, after the run.
std::size_t ReceivedAfterRelease(SysopNode& node) {
    SetLineFlow(node.line(), TCOON);
    node.line().Drain(300, 3000);
    return node.line().Received().size();
}

TEST(HeldLine, SysopKeysActWhileOutputWaitsAndHangUpEndsWith96AtOnce) {
    // The wall clock stands still: a clock minute beginning during the run
    // would take back the minute the sysop gives.
    TempDir clockDir;
    NodeOptions options;
    options.clockFile = clockDir.path() + "/faketime";
    std::ofstream(options.clockFile) << "2024-03-04 10:00:00\n";
    SysopNode node(KnownDrop(), options);
    node.Start();
    const std::size_t before = HoldTheLineDuringAList(node);
    ASSERT_FALSE(node.WaitForExit(0).has_value()) << node.pane().CaptureText();
    // A minute more, shown on the bar while the output still waits.
    node.pane().SendKeys({"S-Up"});
    ASSERT_TRUE(node.WaitForRow(1, "Left:  31", 5000)) << node.pane().CaptureText();
    node.pane().SendKeys({"M-h"});
    const auto code = node.WaitForExit(3000);
    ASSERT_TRUE(code.has_value()) << node.pane().CaptureText();
    EXPECT_EQ(*code, 96);
    EXPECT_NE(node.pane().CaptureText().find("Exit code: 96"), std::string::npos) << node.pane().CaptureText();
    termios t{};
    ASSERT_EQ(tcgetattr(node.slaveKept(), &t), 0);
    EXPECT_TRUE(t.c_cflag & HUPCL) << "the close must lower DTR";
    const DropRecord back = node.DropWrittenBack();
    EXPECT_EQ(back.TimeLeft.get(), 31);
    EXPECT_EQ(back.PostedFlag, 0);
    EXPECT_EQ(ReceivedAfterRelease(node), before) << "the held list never reaches the caller";
}

TEST(HeldLine, ThrowOutGivesUpItsMessageToAHeldLine) {
    SysopNode node;
    node.Start();
    const std::size_t before = HoldTheLineDuringAList(node);
    node.pane().SendKeys({"M-t"});
    // Its message has two seconds to get through; the line takes nothing.
    const auto code = node.WaitForExit(10000);
    ASSERT_TRUE(code.has_value()) << node.pane().CaptureText();
    EXPECT_EQ(*code, 1);
    EXPECT_NE(node.pane().CaptureText().find("Exit code: 1"), std::string::npos) << node.pane().CaptureText();
    EXPECT_EQ(ReceivedAfterRelease(node), before);
}

TEST(HeldLine, ChatWaitsUntilTheLineMovesAgain) {
    SysopNode node;
    node.Start();
    HoldTheLineDuringAList(node);
    // The help page, asked for after Alt-C, shows that the door has read
    // both keys while the line is held.
    node.pane().SendKeys({"M-c", "F6"});
    ASSERT_TRUE(node.WaitForRow(1, "F1-F7 Pages")) << node.pane().CaptureText();
    EXPECT_EQ(node.pane().CaptureText().find("Alt-C or Esc ends"), std::string::npos) << "no chat on a held line";
    node.pane().SendKeys({"F1"});
    ASSERT_TRUE(node.WaitForRow(1, "User: Ada Lovelace")) << node.pane().CaptureText();
    SetLineFlow(node.line(), TCOON);
    // The list goes out first, then the chat begins.
    ASSERT_TRUE(node.line().WaitFor("is here to chat with you.", 15000)) << node.line().Received();
    const std::string& got = node.line().Received();
    const std::size_t chat = got.find("is here to chat with you.");
    EXPECT_NE(got.rfind(door_test::LinePrompt(50), chat), std::string::npos) << "the list came before the chat";
    node.pane().SendKeys({"M-c"});
    ASSERT_TRUE(node.line().WaitFor("Chat ended.")) << node.line().Received();
    // The chat came while the caller was back on line 50: Enter ends it,
    // and the menu's A leaves the door.
    node.line().Drain(200);
    const std::size_t afterChat = node.line().Received().size();
    node.line().Send("\r");
    ASSERT_TRUE(node.line().WaitFor(door_test::MenuPrompt(), 5000, afterChat)) << node.line().Received();
    node.line().Send("A");
    EXPECT_EQ(node.WaitForExit(), 0) << node.pane().CaptureText();
}

// Ten minutes pass in twelve seconds: the line is held for five of them.
TEST(HeldLine, ALineThatTakesNothingFor300SecondsEndsTheRunWith99) {
    NodeOptions options;
    options.fakeTime = true;
    options.fakeSpeed = 50;
    SysopNode node(KnownDrop(), options);
    node.Start();
    const std::size_t before = HoldTheLineDuringAList(node);
    const auto code = node.WaitForExit(30000);
    ASSERT_TRUE(code.has_value()) << node.pane().CaptureText();
    EXPECT_EQ(*code, 99);
    const std::string screen = node.pane().CaptureText();
    EXPECT_NE(screen.find("Caller's line held: no output taken for 300 seconds..."), std::string::npos) << screen;
    EXPECT_NE(screen.find("Error code: 99"), std::string::npos) << screen;
    // The drop file came back with the minutes the hold took off.
    const DropRecord back = node.DropWrittenBack();
    EXPECT_LE(back.TimeLeft.get(), 25);
    EXPECT_GE(back.TimeLeft.get(), 20);
    EXPECT_EQ(back.PostedFlag, 0);
    EXPECT_EQ(ReceivedAfterRelease(node), before) << "nothing more is sent";
}

// The caller's time runs out while the output waits: 97, and the stop's
// message, which the held line cannot take, is given up.
TEST(HeldLine, TheTimeLimitAppliesWhileOutputWaits) {
    DropRecord drop = KnownDrop();
    drop.TimeLeft.set(3);
    NodeOptions options;
    options.fakeTime = true;
    options.fakeSpeed = 50;
    SysopNode node(drop, options);
    node.Start();
    const std::size_t before = HoldTheLineDuringAList(node);
    const auto code = node.WaitForExit(30000);
    ASSERT_TRUE(code.has_value()) << node.pane().CaptureText();
    EXPECT_EQ(*code, 97) << node.pane().CaptureText();
    EXPECT_NE(node.pane().CaptureText().find("Exit code: 97"), std::string::npos) << node.pane().CaptureText();
    EXPECT_LE(node.DropWrittenBack().TimeLeft.get(), 0);
    EXPECT_EQ(ReceivedAfterRelease(node), before);
}

// A caller whose terminal simply stops reading, without flow control: the
// pty fills and then takes nothing. The console probe floods the line,
// under clocks 50 times faster.
TEST(HeldLine, ACallerWhoStopsReadingIsGivenUpOnAfter300Seconds) {
    session_e2e::SessionBbs bbs;
    bbs.WriteNode();
    CallerLine line;
    DoorOptions o = bbs.Options({"-N1"}, &line);
    o.program = std::string(TOLLNOTE_BUILD_DIR) + "/tests/console_probe";
    o.env["CONSOLE_PROBE"] = "println ready\nkey\nflood 2000";
    o.preload.push_back(session_e2e::FakeTimeLibrary);
    o.env["FAKETIME"] = "+0 x50";
    o.env["FAKETIME_NO_CACHE"] = "1";
    const char* asan = std::getenv("ASAN_OPTIONS");
    o.env["ASAN_OPTIONS"] = std::string(asan && *asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0";
    DoorProcess door(o);
    ASSERT_TRUE(line.WaitFor("ready\r\n", 15000)) << door.LocalOutput();
    line.Send("x");  // and from now on nothing is read
    EXPECT_EQ(door.Wait(30000), 99) << door.LocalOutput();
    const std::string& local = door.LocalOutput();
    EXPECT_NE(local.find("Caller's line held: no output taken for 300 seconds..."), std::string::npos) << local;
    EXPECT_EQ(local.find("flooded"), std::string::npos);
    // Written back, with the five minutes the hold took.
    EXPECT_LE(session_e2e::TimeLeftOf(bbs.DropBytes()), 55);
    EXPECT_GE(session_e2e::TimeLeftOf(bbs.DropBytes()), 50);
}

// A caller on a socket who stops reading but sends a key every five
// seconds: each key is echoed, so new output keeps joining the queue, yet
// the line takes none of it. The run ends with 99 five minutes after the
// line took its last byte (clocks 50 times faster), not at the time limit.
TEST(HeldLine, KeysFromACallerWhoNeverReadsDoNotStretchTheHeldLine) {
    door_test::DoorBbs bbs;
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // A small send buffer on the door's end: a few echoes fill it.
    const int small = 4096;
    ASSERT_EQ(setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    DoorOptions o = bbs.Options({"-N1", "-K250000"}, nullptr);
    o.env["TOLLNOTE_COM1"] = "fd:3";
    o.passFds = {{3, pair[1]}};
    door_test::FasterClocks(o);
    DoorProcess door(o);
    close(pair[1]);
    const int caller = pair[0];

    // Read until the text entry's first prompt, as a caller would.
    std::string got;
    auto readFor = [&](const std::string& needle) {
        for (int i = 0; i < 300 && got.find(needle) == std::string::npos; ++i) {
            pollfd p{caller, POLLIN, 0};
            if (poll(&p, 1, 50) > 0) {
                char buffer[4096];
                const ssize_t n = read(caller, buffer, sizeof buffer);
                if (n > 0) got.append(buffer, std::size_t(n));
            }
        }
        return got.find(needle) != std::string::npos;
    };
    ASSERT_TRUE(readFor(door_test::SubjectPrompt())) << door.LocalOutput();
    ASSERT_EQ(write(caller, "Held\r", 5), 5);
    ASSERT_TRUE(readFor(door_test::LinePrompt(1))) << got;

    // From now on nothing is read; a key every 5 s (100 ms here), for far
    // longer than five minutes if the door let it.
    std::optional<int> code;
    for (int key = 0; key < 400 && !code; ++key) {
        (void)!write(caller, "k", 1);
        code = door.Wait(100);
    }
    ASSERT_TRUE(code.has_value()) << "still running after 2000 s of keys";
    EXPECT_EQ(*code, 99) << door.LocalOutput();
    EXPECT_NE(door.LocalOutput().find("Caller's line held: no output taken for 300 seconds..."), std::string::npos)
        << door.LocalOutput();
    // Five minutes of the hour went, and not much more: the keys never
    // started the clock again.
    const int left = bbs.ReadDrop().TimeLeft.get();
    EXPECT_LE(left, 55);
    EXPECT_GE(left, 53);
    EXPECT_EQ(bbs.ReadDrop().PostedFlag, 0);
    close(caller);
}

}  // namespace

TEST(HeldLine, TheBarIsUpWhileTheCallersFirstByteWaits) {
    // A line held from the start (a modem that keeps CTS low): the door's
    // first byte waits for it, and meanwhile the sysop has the bar, as for
    // any wait.
    SysopNode node;
    SetLineFlow(node.line(), TCOOFF);
    node.Start(false);
    ASSERT_TRUE(node.WaitForRow(1, "User: Ada Lovelace", 15000)) << node.pane().CaptureText();
    ASSERT_FALSE(node.WaitForExit(0).has_value()) << node.pane().CaptureText();
    node.line().Drain(100);
    EXPECT_EQ(node.line().Received(), "") << "nothing gets through a held line";
    SetLineFlow(node.line(), TCOON);
    ASSERT_TRUE(node.line().WaitFor(door_test::SubjectPrompt(), 15000)) << node.line().Received();
    EXPECT_EQ(node.line().Received().rfind("\r\n", 0), 0u) << "the first byte is the first to arrive";
}
