// GetKey on a pty with a driven clock: the watchdogs, the time test on
// entry, and how bytes from the line and keys of the node become keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/input.h"
#include "console/sysop_hooks.h"
#include "tests/unit/console_fixture.h"

namespace {

const std::string Warning = "\x1b[s\x1b[1A\x1b[80DHit me! (Within 2 min. pleas...)\a\x1b[u";
const std::string InactiveStop = "\r\nUser got lame (fingers)... Hanging upp phone!\a\r\n";
const std::string TimeStop = "\r\nTimes up 4 today... Hanging upp phone!\a\r\n";

constexpr uint8_t AltQ = 16;  // scan code of a key the sysop console consumes

}  // namespace

using GetKeyWatchdogs = CallerConsole;
using GetKeyWatchdogsDeathTest = CallerConsole;

TEST_F(GetKeyWatchdogs, WarnsAfter180SecondsAndReturnsAKeyAt250) {
    At(250, "x");
    EXPECT_EQ(GetKey(), 'x');
    EXPECT_EQ(NowSeconds(), 250);
    EXPECT_TRUE(Input.LastKeyRemote);
    EXPECT_EQ(Received(), Warning);
    // One sleep to the warning, one to the key: the wait never polls.
    EXPECT_LE(console_fixture::waits, 3);
}

TEST_F(GetKeyWatchdogsDeathTest, SilenceEndsTheCallAt300Seconds) {
    EXPECT_EXIT(
        {
            GetKey();
        },
        ::testing::ExitedWithCode(98), "");
    EXPECT_EQ(Received(), Warning + InactiveStop);
}

TEST_F(GetKeyWatchdogs, EachCallStartsWithFreshTimers) {
    At(170, "a");
    At(340, "b");  // 170 s after the first key: no warning yet
    EXPECT_EQ(GetKey(), 'a');
    EXPECT_EQ(GetKey(), 'b');
    EXPECT_EQ(Received(), "");
}

TEST_F(GetKeyWatchdogs, HotkeyRestartsTheTimerAndClearsTheWarning) {
    // Warning at 180, hotkey at 200, so the next warning comes at 380 and
    // the call would end only at 500; a key at 390 still gets through.
    LocalAt(200, {0, AltQ});
    At(390, "k");
    EXPECT_EQ(GetKey(), 'k');
    EXPECT_EQ(NowSeconds(), 390);
    EXPECT_TRUE(Input.LastKeyRemote);
    EXPECT_EQ(Received(), Warning + Warning);
}

TEST_F(GetKeyWatchdogsDeathTest, TimeUsedUpIsTestedOnEntryOnly) {
    Session.TimeLimitMinutes = 2;
    // The minutes run out during the wait; the key is still returned.
    At(250, "x");
    EXPECT_EQ(GetKey(), 'x');
    EXPECT_EQ(Received(), Warning);
    EXPECT_EXIT(
        {
            GetKey();
        },
        ::testing::ExitedWithCode(97), "");
    EXPECT_EQ(Received(), Warning + TimeStop);
}

TEST_F(GetKeyWatchdogs, NoTimeLimitMeansNoTimeStop) {
    Session.TimeLimitActive = false;
    Session.TimeLimitMinutes = 0;
    At(5, "x");
    EXPECT_EQ(GetKey(), 'x');
}

// The hang-up happens before the fork: a death test's child cannot close
// the parent's end of the pty. The wait through a hang-up runs end to end.
TEST_F(GetKeyWatchdogsDeathTest, LostCarrierEndsTheCallWith99) {
    line_.Hangup();
    EXPECT_EXIT(
        {
            GetKey();
        },
        ::testing::ExitedWithCode(99), "");
}

TEST_F(GetKeyWatchdogsDeathTest, WithoutCarrierCheckAHungUpLineStillEndsByInactivity) {
    Session.CarrierCheck = false;
    line_.Hangup();
    EXPECT_EXIT(
        {
            GetKey();
        },
        ::testing::ExitedWithCode(98), "");
}

using RemoteKeys = CallerConsole;

TEST_F(RemoteKeys, BytesFromTheLineBecomeKeys) {
    struct Case {
        std::string sent;
        std::vector<int> keys;
    };
    const Case cases[] = {
        {"\x1b[A", {27, '[', 'A'}},      // a cursor key is three keys
        {"\r\nb", {13, 'b'}},            // CR LF is one Enter
        {std::string("\r\0b", 3), {13, 'b'}},  // so is CR NUL
        {"\r\r\nb", {13, 13, 'b'}},
        {"\nb", {10, 'b'}},              // a LF on its own is a key
        {"a\nb", {'a', 10, 'b'}},
        {std::string("a\0b", 3), {'a', 'b'}},  // NUL never is
        {"\x7f\xff\x01", {127, 255, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.sent));
        At(1, c.sent);
        for (int expected : c.keys) {
            EXPECT_EQ(GetKey(), expected);
            EXPECT_TRUE(Input.LastKeyRemote);
            EXPECT_FALSE(Input.ExtendedKey);
        }
        FlushInput();
    }
}

using LocalKeyInput = CallerConsole;

TEST_F(LocalKeyInput, TwoByteKeysAreFolded) {
    struct Case {
        int scan;
        int key;
    };
    // Keys the sysop console leaves alone reach the caller of GetKey.
    const Case cases[] = {
        {15, 143},   // Shift-Tab
        {17, 145},   // Alt-W
        {25, 153},   // Alt-P
        {30, 158},   // Alt-A
        {38, 166},   // Alt-L
        {45, 173},   // Alt-X
        {50, 178},   // Alt-M
        {72, 200},   // Up without Shift
        {75, 203},   // Left
        {77, 205},   // Right
        {80, 208},   // Down
        {83, 211},   // Del
        {127, 255},
        {128, 134},  // Alt-9
        {133, 139},  // F11
        {137, 143},  // Ctrl-F11: the same as Shift-Tab
        {140, 146},
        {26, 26},    // outside every range: unchanged
        {74, 74},
        {76, 76},
        {78, 78},
        {141, 141},
        {255, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("scan " + std::to_string(c.scan));
        LocalAt(1, {0, uint8_t(c.scan)});
        EXPECT_EQ(GetKey(), c.key);
        EXPECT_TRUE(Input.ExtendedKey);
        EXPECT_FALSE(Input.LastKeyRemote);
    }
    LocalAt(1, {'a'});
    EXPECT_EQ(GetKey(), 'a');
    EXPECT_FALSE(Input.ExtendedKey);
    EXPECT_FALSE(Input.LastKeyRemote);
}

TEST_F(LocalKeyInput, HotkeysNeverReachTheDoor) {
    LocalAt(1, {0, 59, 0, AltQ, 0, AltQ, 'z'});  // F1, Alt-Q twice, then z
    EXPECT_EQ(GetKey(), 'z');
    EXPECT_FALSE(Input.ExtendedKey);
}

TEST_F(LocalKeyInput, InLocalModeTheLineIsNeverRead) {
    Session.LocalMode = true;
    Session.CarrierCheck = false;
    line_.Send("r");
    LocalAt(2, {'l'});
    EXPECT_EQ(GetKey(), 'l');
}

namespace {

std::vector<int> handedToHotkeys;
void RecordingHotkeys(uint8_t& key) {
    handedToHotkeys.push_back(key);
    key = 0;  // consumed, as the sysop console's own keys are
}

}  // namespace

// Keys read while output waited for a held line: a flush drops the door's
// typed-ahead keys and keeps every sysop key, in order, wherever it stood.
TEST_F(LocalKeyInput, FlushKeepsEverySysopKeyThatWaitedForTheLine) {
    handedToHotkeys.clear();
    InstallSysopHooks({.hotkey = RecordingHotkeys});
    KeepLocalKey(187, true, true);  // first in the queue
    KeepLocalKey('a', false, false);
    KeepLocalKey(188, true, false);  // a door key that is an extended one
    KeepLocalKey(196, true, true);   // last in the queue
    FlushInput();
    At(1, "z");
    EXPECT_EQ(GetKey(), 'z');
    EXPECT_EQ(handedToHotkeys, (std::vector<int>{187, 196}));
}
