// The caller console end to end: the real start-up on a BBS tree, the
// caller on a pty, and a probe that waits for keys and edits lines where the
// door would. Inactivity runs under libfaketime, 50 times faster.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "tests/e2e/session_fixture.h"

namespace {

using namespace session_e2e;

const std::string ConsoleProbe = std::string(TOLLNOTE_BUILD_DIR) + "/tests/console_probe";

const std::string Warning = "\x1b[s\x1b[1A\x1b[80DHit me! (Within 2 min. pleas...)\a\x1b[u";

class ConsoleEndToEnd : public ::testing::Test {
protected:
    DoorOptions Options(const std::string& script) {
        DoorOptions o = bbs.Options({"-N1"}, &line);
        o.program = ConsoleProbe;
        o.env["CONSOLE_PROBE"] = script;
        return o;
    }
    // Clocks 50 times faster, the monotonic one included: five minutes of
    // silence pass in six seconds.
    static void Faster(DoorOptions& o) {
        o.preload.push_back(FakeTimeLibrary);
        o.env["FAKETIME"] = "+0 x50";
        o.env["FAKETIME_NO_CACHE"] = "1";
        const char* asan = std::getenv("ASAN_OPTIONS");
        o.env["ASAN_OPTIONS"] = std::string(asan && *asan ? std::string(asan) + ":" : "") +
                                "verify_asan_link_order=0";
    }
    SessionBbs bbs;
    CallerLine line;
};

}  // namespace

TEST_F(ConsoleEndToEnd, TimeUsedUpStopsAtTheFirstKeyWait) {
    bbs.drop.TimeLeft.set(0);
    bbs.WriteNode();
    DoorProcess door(Options("print before\nkey\nprint after"));
    EXPECT_EQ(door.Wait(20000), 97) << door.LocalOutput();
    line.Drain();
    EXPECT_EQ(line.Received(), "before\r\nTimes up 4 today... Hanging upp phone!\a\r\n");
    const std::string& local = door.LocalOutput();
    EXPECT_NE(local.find("Exit code: 97"), std::string::npos) << local;
    EXPECT_EQ(local.find("key "), std::string::npos) << local;
}

TEST_F(ConsoleEndToEnd, HangUpDuringAKeyWaitEndsWith99AndSendsNothingMore) {
    bbs.WriteNode();
    DoorProcess door(Options("println ready\nkey\nprintln after"));
    ASSERT_TRUE(line.WaitFor("ready\r\n", 15000)) << door.LocalOutput();
    line.Drain();
    const std::string before = line.Received();
    line.Hangup();
    EXPECT_EQ(door.Wait(20000), 99) << door.LocalOutput();
    EXPECT_EQ(before, "ready\r\n");
    const std::string& local = door.LocalOutput();
    EXPECT_NE(local.find("No carrier or carrier lost..."), std::string::npos) << local;
    EXPECT_NE(local.find("Error code: 99"), std::string::npos) << local;
    EXPECT_EQ(local.find("key "), std::string::npos) << local;
}

TEST_F(ConsoleEndToEnd, InactivityWarnsThenAKeyIsReturnedThenSilenceEndsWith98) {
    bbs.WriteNode();
    DoorOptions o = Options("key\nkey");
    Faster(o);
    DoorProcess door(o);
    // 180 s of silence (3.6 s here) bring the warning, exactly these bytes.
    ASSERT_TRUE(line.WaitFor(Warning, 30000)) << door.LocalOutput();
    line.Send("x");
    ASSERT_TRUE(WaitForOutput(door, "key 120 remote", 30000)) << door.LocalOutput();
    // The second wait starts afresh: a warning again, then the stop.
    EXPECT_EQ(door.Wait(60000), 98) << door.LocalOutput();
    line.Drain();
    EXPECT_EQ(line.Received(),
              Warning + Warning + "\r\nUser got lame (fingers)... Hanging upp phone!\a\r\n");
    EXPECT_NE(door.LocalOutput().find("Exit code: 98"), std::string::npos) << door.LocalOutput();
}

TEST_F(ConsoleEndToEnd, ACursorKeyArrivesAsThreeKeys) {
    bbs.WriteNode();
    DoorProcess door(Options("println ready\nkeys 3"));
    ASSERT_TRUE(line.WaitFor("ready\r\n", 15000)) << door.LocalOutput();
    line.Send("\x1b[A");
    EXPECT_EQ(door.Wait(20000), 0) << door.LocalOutput();
    const std::string& local = door.LocalOutput();
    const auto first = local.find("key 27 remote");
    const auto second = local.find("key 91 remote");
    const auto third = local.find("key 65 remote");
    ASSERT_NE(first, std::string::npos) << local;
    ASSERT_NE(second, std::string::npos) << local;
    ASSERT_NE(third, std::string::npos) << local;
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
}

TEST_F(ConsoleEndToEnd, ATelnetTerminalEditsWithDelAndEndsLinesWithCrLf) {
    bbs.WriteNode();
    DoorProcess door(Options("println ready\nfield 20\nkey"));
    ASSERT_TRUE(line.WaitFor("ready\r\n", 15000)) << door.LocalOutput();
    line.Send("ab\x7f" "c\r\nz");
    EXPECT_EQ(door.Wait(20000), 0) << door.LocalOutput();
    line.Drain();
    EXPECT_EQ(line.Received(), "ready\r\nab\b \bc");
    const std::string& local = door.LocalOutput();
    EXPECT_NE(local.find("field [ac] entered"), std::string::npos) << local;
    EXPECT_NE(local.find("key 122 remote"), std::string::npos) << local;
}

// Flow control holds the line (as a caller's CTS kept low would): the output
// waits, and a hang-up still ends the run instead of hanging the node.
TEST_F(ConsoleEndToEnd, AHeldLineCannotHangTheNode) {
    bbs.WriteNode();
    // The flood starts only after a key, sent once the line is held, so the
    // test never reads the whole flood before holding the line.
    DoorProcess door(Options("println ready\nkey\nflood 2000"));
    ASSERT_TRUE(line.WaitFor("ready\r\n", 15000)) << door.LocalOutput();
    const int slave = open(line.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(slave, 0);
    ASSERT_EQ(tcflow(slave, TCOOFF), 0);
    close(slave);
    line.Send("x");
    line.Drain(500, 20000);
    EXPECT_TRUE(door.Running());
    EXPECT_EQ(door.LocalOutput().find("flooded"), std::string::npos);
    line.Hangup();
    EXPECT_EQ(door.Wait(20000), 99) << door.LocalOutput();
    EXPECT_NE(door.LocalOutput().find("Error code: 99"), std::string::npos) << door.LocalOutput();
}

// The same stops in the door itself, waiting for the caller's subject.
TEST_F(ConsoleEndToEnd, TheDoorStopsAtItsFirstPromptWith97_98And99) {
    struct Case {
        const char* what;
        int16_t timeLeft = 60;
        bool hangup = false;
        bool faster = false;  // the clocks 50 times faster
        int code;
        std::string callerEnd;  // the last bytes the caller receives
        std::string localLine;
    };
    const Case cases[] = {
        {.what = "time used up",
         .timeLeft = 0,
         .code = 97,
         .callerEnd = "\r\nTimes up 4 today... Hanging upp phone!\a\r\n",
         .localLine = "Exit code: 97"},
        {.what = "caller inactive",
         .faster = true,
         .code = 98,
         .callerEnd = Warning + "\r\nUser got lame (fingers)... Hanging upp phone!\a\r\n",
         .localLine = "Exit code: 98"},
        {.what = "carrier lost", .hangup = true, .code = 99, .callerEnd = "", .localLine = "Error code: 99"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SessionBbs door_bbs;
        door_bbs.drop.TimeLeft.set(c.timeLeft);
        door_bbs.WriteNode();
        door_bbs.tree.WriteConferences({"C:\\PCE\\CONF1\\"});
        door_bbs.tree.CreateMessageBase("CONF1");
        CallerLine caller;
        DoorOptions o = door_bbs.Options({"-N1", "-K500"}, &caller);
        if (c.faster) Faster(o);
        DoorProcess door(o);
        ASSERT_TRUE(caller.WaitFor("Subject", 15000)) << door.LocalOutput();
        caller.Drain();
        const std::size_t prompt = caller.Received().size();
        if (c.hangup) caller.Hangup();
        EXPECT_EQ(door.Wait(60000), c.code) << door.LocalOutput();
        if (caller.open()) caller.Drain();
        const std::string& got = caller.Received();
        if (c.hangup) {
            EXPECT_EQ(got.size(), prompt) << "nothing more after the hang-up";
        } else {
            // The stop follows the prompt directly (the texts of 97 may have
            // been read with the prompt already).
            ASSERT_GE(got.size(), c.callerEnd.size());
            EXPECT_EQ(got.substr(got.size() - c.callerEnd.size()), c.callerEnd);
            const std::size_t stop = got.size() - c.callerEnd.size();
            EXPECT_NE(got.rfind("abort", stop), std::string::npos);
            EXPECT_LT(stop - got.rfind("abort", stop), 24u) << "only the prompt's colours in between";
        }
        EXPECT_NE(door.LocalOutput().find(c.localLine), std::string::npos) << door.LocalOutput();
    }
}
