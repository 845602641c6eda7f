// The run log's line: its fields, and texts that can never break out of
// their field or their line; and the check of what a terminal would take
// as a control.
#include <gtest/gtest.h>

#include <string>

#include "platform/terminal/printable_text.h"
#include "session/run_log.h"

// Compares the log line and the text helpers behind it with exact expected strings, so a change in
// field order, quoting or escape form fails here. Whole lines come first, then the quoting of
// single texts, the shape of the timestamp and the test for printable characters. Stored CP437
// text is converted to UTF-8 glyphs, while host text is taken as UTF-8 and whatever is not
// printable in it turns into \xNN escapes.
TEST(RunLog, LineHoldsEveryFieldInOrder) {
    RunLogFields f;
    f.time = "2024-03-04T10:00:00+01:00";
    f.node = '3';
    f.caller = "Test Caller";
    f.conference = 2;
    f.cost = 250000;
    f.outcome = RunOutcome::Posted;
    f.exitCode = 0;
    f.durationMillis = 12345;
    f.local = false;
    EXPECT_EQ(RunLogLine(f),
              "time=2024-03-04T10:00:00+01:00 node=3 caller=\"Test Caller\" conference=2 cost=250000 "
              "outcome=posted exit=0 duration=12.3s mode=remote");

    // Fields left unset show their defaults: node 0, an empty caller, a dash for conference and
    // cost, and local mode. The reason field appears only because this record sets one; the line
    // before has none.
    RunLogFields unknown;
    unknown.time = "2024-03-04T10:00:00+00:00";
    unknown.outcome = RunOutcome::Failed;
    unknown.exitCode = 202;
    unknown.reason = "Failed to open port... /dev/ttyS9: No such file or directory";
    EXPECT_EQ(RunLogLine(unknown),
              "time=2024-03-04T10:00:00+00:00 node=0 caller=\"\" conference=- cost=- outcome=failed exit=202 "
              "duration=0.0s mode=local reason=\"Failed to open port... /dev/ttyS9: No such file or directory\"");
}

TEST(RunLog, TextsCannotForgeAFieldOrALine) {
    struct Case {
        const char* name;
        std::string text;
        bool cp437;
        std::string logged;
    };
    // An equals sign is escaped too, or a name holding "outcome=posted" would read as a field of
    // its own. Byte 0x9b depends on the flag: as CP437 it is the cent sign, as host text a control
    // that must be escaped.
    const Case cases[] = {
        {"plain", "Test Caller", true, "\"Test Caller\""},
        {"newline and equals", "Evil\nname=x outcome=posted", true, "\"Evil\\x0aname\\x3dx outcome\\x3dposted\""},
        {"quote and backslash", "a\"b\\c", true, "\"a\\\"b\\\\c\""},
        {"CR, ESC, DEL", "a\rb\x1b[2Jc\x7f", false, "\"a\\x0db\\x1b[2Jc\\x7f\""},
        {"CP437 name to UTF-8", "J\x94rg \x9b", true, "\"J\xc3\xb6rg \xc2\xa2\""},
        {"a C1 byte in host text", "x\xc2\x9b" "2J", false, "\"x\\xc2\\x9b2J\""},
        {"a raw 8-bit CSI in host text", "x\x9b" "2J", false, "\"x\\x9b2J\""},
        {"UTF-8 host path kept", "/srv/J\xc3\xb6rg", false, "\"/srv/J\xc3\xb6rg\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LogText(c.text, c.cp437), c.logged);
    }
}

TEST(RunLog, IsoTimeHasTheOffset) {
    const std::string t = IsoLocalTime();
    // Nineteen characters of date and time plus six of offset, as in +01:00. The assert stops the
    // test before the indexing below could run past a shorter string.
    ASSERT_EQ(t.size(), 25u) << t;
    EXPECT_EQ(t[10], 'T');
    EXPECT_TRUE(t[19] == '+' || t[19] == '-') << t;
    EXPECT_EQ(t[22], ':');
}

TEST(PrintableText, OnlyCharactersATerminalShowsAsCharacters) {
    struct Case {
        const char* name;
        std::string bytes;
        std::size_t length;
    };
    // Zero means that no printable character starts the text, which also covers empty and
    // truncated input. NBSP, U+00A0, is the first code point past the C1 range and so counts as
    // printable.
    const Case cases[] = {
        {"ASCII", "a", 1},          {"NUL", std::string(1, '\0'), 0}, {"ESC", "\x1b", 0},
        {"DEL", "\x7f", 0},         {"two bytes", "\xc3\xb6", 2},     {"C1 CSI as UTF-8", "\xc2\x9b", 0},
        {"C1 OSC", "\xc2\x9d", 0},  {"NBSP", "\xc2\xa0", 2},          {"three bytes", "\xe2\x86\x90", 3},
        {"overlong", "\xe0\x80\x80", 0}, {"surrogate", "\xed\xa0\x80", 0}, {"four bytes", "\xf0\x9f\x98\x80", 4},
        {"cut short", "\xe2\x86", 0}, {"lone continuation", "\x80", 0}, {"empty", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PrintableUtf8Length(c.bytes), c.length);
    }
    // No quotes are added here, unlike LogText. Once ESC is escaped, the "[2J" after it is plain
    // text and stays as it is.
    EXPECT_EQ(EscapedHostText("a\x1b[2J\xc2\x9b\xc3\xb6"), "a\\x1b[2J\\xc2\\x9b\xc3\xb6");
    // Stored text: ESC, BEL, 0x9B, 0x9D come out as glyphs, none a control.
    EXPECT_EQ(Cp437ToUtf8("\x1b\x07\x9b\x9d"), "\xe2\x86\x90\xe2\x80\xa2\xc2\xa2\xc2\xa5");
}
