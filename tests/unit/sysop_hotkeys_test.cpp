// Which local keys the sysop console takes, and what the keys that change
// the caller's record do to it; where the file send looks for sz.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "sysop/sysop_console.h"
#include "sysop/sysop_send_file.h"
#include "tests/support/temp_dir.h"
#include "sysop/sysop_keys.h"
#include "session/session_state.h"

namespace {

// Checks which key codes the sysop console keeps from the door, how its keys alter the caller's
// record, and how the search for sz reports the places it tried. Tables of cases feed
// SysopConsumesKey, which answers from the code and the Shift state alone, and SysopAction, which
// gets just the code and works on the global Session and Drop. Tests that change Drop reset the
// records at both ends, and the search test puts PATH back, because these globals outlive a single
// test.
struct KeyCase {
    uint8_t key;
    const char* name;
    bool consumedPlain;           // without Shift
    bool consumedShifted = true;  // with Shift held
};

TEST(SysopHotkeys, ConsumesExactlyTheListedKeys) {
    // F1 and F10 stand for the whole run 187 to 196. The count further down covers the eight codes
    // between them, so a gap in the run shows there and not in this table.
    const std::vector<KeyCase> listed = {
        {.key = 187, .name = "F1", .consumedPlain = true},
        {.key = 196, .name = "F10", .consumedPlain = true},
        {.key = 174, .name = "Alt-C", .consumedPlain = true},
        {.key = 162, .name = "Alt-G", .consumedPlain = true},
        {.key = 163, .name = "Alt-H", .consumedPlain = true},
        {.key = 144, .name = "Alt-Q", .consumedPlain = true},
        {.key = 159, .name = "Alt-S", .consumedPlain = true},
        {.key = 148, .name = "Alt-T", .consumedPlain = true},
        {.key = 172, .name = "Alt-Z", .consumedPlain = true},
        {.key = 199, .name = "Home", .consumedPlain = false},
        {.key = 200, .name = "Up", .consumedPlain = false},
        {.key = 201, .name = "PgUp", .consumedPlain = false},
        {.key = 203, .name = "Left", .consumedPlain = false},
        {.key = 205, .name = "Right", .consumedPlain = false},
        {.key = 207, .name = "End", .consumedPlain = false},
        {.key = 208, .name = "Down", .consumedPlain = false},
        {.key = 209, .name = "PgDn", .consumedPlain = false},
        {.key = 210, .name = "Ins", .consumedPlain = false},
        {.key = 211, .name = "Del", .consumedPlain = false},
    };
    for (const KeyCase& c : listed) {
        EXPECT_EQ(SysopConsumesKey(c.key, false), c.consumedPlain) << c.name;
        EXPECT_EQ(SysopConsumesKey(c.key, true), c.consumedShifted) << c.name << " with Shift";
    }
    // Every other code reaches the door, Shift or not: the neighbours of the
    // listed ranges, Alt keys without a job, F11/F12 and plain bytes.
    int consumed = 0;
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would never
    // end.
    for (int key = 0; key <= 255; ++key)
        for (bool shift : {false, true})
            if (SysopConsumesKey(uint8_t(key), shift)) ++consumed;
    // That is 34 + 10 = 44 of the 512 combinations tried. The table accounts for 9 * 2 + 10 = 28
    // of them, and F2 to F9 with and without Shift give the other 16.
    EXPECT_EQ(consumed, (10 + 7) * 2 + 10);  // F-keys and Alt keys either way, 10 shifted
    // Shift is held here because that is the state in which more keys are taken. 202, 204 and 206
    // are the gaps inside the shifted cursor block, which a plain range test from 199 to 211 would
    // wrongly take.
    for (int other : {186, 197, 143, 145, 146, 173, 175, 202, 204, 206, 212, 13, 27, 65})
        EXPECT_FALSE(SysopConsumesKey(uint8_t(other), true)) << other;
}

struct MinutesCase {
    uint8_t key;
    int16_t before;
    int16_t after;
};

TEST(SysopHotkeys, MinuteKeysChangeTheLimitWithinRange) {
    // Arrows step by 1 and page keys by 5. The limit may go below zero (2 - 5 = -3), and it stops
    // at the ends of int16_t: 32765 + 5 would be 32770 and is held at 32767, not wrapped to a
    // negative limit.
    const std::vector<MinutesCase> cases = {
        {SysopKeys::Up, 30, 31},     {SysopKeys::Down, 30, 29},
        {SysopKeys::PgUp, 30, 35},   {SysopKeys::PgDn, 30, 25},
        {SysopKeys::PgDn, 2, -3},    {SysopKeys::Down, -32768, -32768},
        {SysopKeys::PgUp, 32765, 32767},
    };
    for (const MinutesCase& c : cases) {
        Session.TimeLimitMinutes = c.before;
        SysopAction(c.key);
        // The cast makes a failure print the key as a number, since a uint8_t streams as a
        // character.
        EXPECT_EQ(Session.TimeLimitMinutes, c.after) << int(c.key) << " from " << c.before;
    }
}

struct AccessCase {
    uint8_t key;
    uint16_t before;
    uint16_t after;
};

TEST(SysopHotkeys, AccessStepsOfFiveStayWithinTheWord) {
    ResetSessionRecords();
    // Steps that would leave the 16-bit range stop at its end. 3 - 5 gives 0, and 65533 + 5 gives
    // 65535, where plain word arithmetic would wrap to 2 and take nearly all access away.
    const std::vector<AccessCase> cases = {
        {SysopKeys::Right, 20, 25}, {SysopKeys::Left, 20, 15}, {SysopKeys::Left, 3, 0},
        {SysopKeys::Left, 0, 0},    {SysopKeys::Right, 65533, 65535},
    };
    for (const AccessCase& c : cases) {
        Drop.AccessLevel.set(c.before);
        SysopAction(c.key);
        EXPECT_EQ(Drop.AccessLevel.get(), c.after) << int(c.key) << " from " << c.before;
    }
    ResetSessionRecords();
}

TEST(SysopHotkeys, InsAndDelToggleVipAndKill) {
    ResetSessionRecords();
    Drop.VipFlag = 0;
    // Turning the flag on again stores 1, so the earlier 9 does not come back after two presses.
    Drop.KillFlag = 9;  // any non-zero byte is set; the toggle clears it
    SysopAction(SysopKeys::Ins);
    SysopAction(SysopKeys::Del);
    EXPECT_EQ(Drop.VipFlag, 1);
    EXPECT_EQ(Drop.KillFlag, 0);
    SysopAction(SysopKeys::Ins);
    SysopAction(SysopKeys::Del);
    EXPECT_EQ(Drop.VipFlag, 0);
    EXPECT_EQ(Drop.KillFlag, 1);
    ResetSessionRecords();
}

}  // namespace

// Where the sysop's line says sz was looked for: PATH as found, then the
// system's default path.
TEST(SysopSzSearch, PathFirstThenTheSystemDefault) {
    const char* saved = std::getenv("PATH");
    // The text is copied because a later setenv or unsetenv may invalidate the pointer from
    // getenv. After this, saved serves only to tell an unset PATH from an empty one.
    const std::string kept = saved ? saved : "";
    TempDir empty;
    struct Case {
        const char* what;
        // nullopt means PATH is absent and an empty string means it is set to nothing; the search
        // reports the two differently.
        std::optional<std::string> path;
        std::string lookedInStart;
    };
    const std::vector<Case> cases = {
        {"unset", std::nullopt, "PATH (unset), then "},
        {"empty", std::string(), "PATH (empty), then "},
        {"without sz", empty.path(), "PATH=" + empty.path() + ", then "},
    };
    for (const Case& c : cases) {
        if (c.path)
            setenv("PATH", c.path->c_str(), 1);
        else
            unsetenv("PATH");
        const SzSearch search = FindSzProgram();
        // rfind with position 0 can match only at the start, so this is a prefix test. The default
        // path after it differs between systems, so it is only checked for /usr/bin.
        EXPECT_EQ(search.lookedIn.rfind(c.lookedInStart, 0), 0u) << c.what << ": " << search.lookedIn;
        EXPECT_NE(search.lookedIn.find("/usr/bin"), std::string::npos) << c.what << ": " << search.lookedIn;
        // A machine without sz still passes, as success is demanded only where one of these files
        // can be run.
        if (access("/usr/bin/sz", X_OK) == 0 || access("/bin/sz", X_OK) == 0) {
            EXPECT_TRUE(search.program.has_value()) << c.what;
        }
    }
    setenv("PATH", "/usr/bin:/bin", 1);
    if (access("/usr/bin/sz", X_OK) == 0) {
        const SzSearch found = FindSzProgram();
        // An optional without a value never equals a string, so this also fails when nothing was
        // found.
        EXPECT_EQ(found.program, "/usr/bin/sz");
        EXPECT_EQ(found.lookedIn, "PATH=/usr/bin:/bin") << "the default path is not needed";
    }
    // The expectations above do not end the test on failure, so control still gets here and tests
    // that run later see the PATH they started with.
    if (saved)
        setenv("PATH", kept.c_str(), 1);
    else
        unsetenv("PATH");
}
