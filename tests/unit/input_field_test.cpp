// The line editor and the output path on a pty: keys typed, text kept,
// and the exact bytes the caller sees.
#include <gtest/gtest.h>

#include <string>

#include "console/input.h"
#include "console/output.h"
#include "tests/unit/console_fixture.h"

using InputFieldEditing = CallerConsole;

// The cases run one after another on the same line and input state, so the loop has to separate
// them. A case names just the fields that differ from the defaults: a field cleared at the start,
// at most 10 characters, ended without Esc.
TEST_F(InputFieldEditing, KeySequences) {
    struct Case {
        const char* name;
        std::string initial{};  // in the field before
        bool clear = true;
        int maximum = 10;
        std::string keys;    // from the caller
        std::string text;    // left in the field
        bool aborted = false;
        std::string echo;    // what the caller saw
        // -1 cannot be a key, so it marks a case that does not look at the next one.
        int nextKey = -1;    // what the next GetKey returns, when checked
    };
    // The echo is byte for byte, and each deletion shows as "\b \b": back, blank, back. Editing
    // into "hello" with two backspaces leaves "hel", and the p makes "help", while the caller saw
    // "hello", two erasures and "p". A backspace with nothing to delete echoes nothing.
    const Case cases[] = {
        {.name = "typed and entered", .keys = "abc\r", .text = "abc", .echo = "abc"},
        {.name = "backspace", .keys = "abc\b\r", .text = "ab", .echo = "abc\b \b"},
        {.name = "DEL edits like backspace", .keys = "abc\x7f\x7f\r", .text = "a", .echo = "abc\b \b\b \b"},
        {.name = "backspace on empty sends nothing", .keys = "\b\x7f\r", .text = "", .echo = ""},
        {.name = "maximum reached, rest ignored", .maximum = 2, .keys = "abcd\r", .text = "ab", .echo = "ab"},
        {.name = "maximum 0 takes nothing", .maximum = 0, .keys = "abc\r", .text = "", .echo = ""},
        {.name = "maximum 0 still ends on Esc", .maximum = 0, .keys = "x\x1b", .text = "", .aborted = true, .echo = ""},
        {.name = "Esc empties the text, echo stays", .keys = "ab\x1b", .text = "", .aborted = true, .echo = "ab"},
        {.name = "initial text shown and kept", .initial = "hi", .clear = false, .keys = "!\r", .text = "hi!", .echo = "hi!"},
        {.name = "initial text cut before shown",
         .initial = "hello",
         .clear = false,
         .maximum = 3,
         .keys = "\r",
         .text = "hel",
         .echo = "hel"},
        {.name = "initial text cleared", .initial = "hello", .keys = "\r", .text = "", .echo = ""},
        {.name = "editing into the initial text",
         .initial = "hello",
         .clear = false,
         .keys = "\b\bp\r",
         .text = "help",
         .echo = "hello\b \b\b \bp"},
        {.name = "control and high bytes are taken", .keys = "\x01\xc8\r", .text = "\x01\xc8", .echo = "\x01\xc8"},
        {.name = "typed codes are echoed as typed", .keys = "|07\r", .text = "|07", .echo = "|07"},
        {.name = "a cursor key ends as Esc", .keys = "a\x1b[A", .text = "", .aborted = true, .echo = "a", .nextKey = '['},
        {.name = "CR LF is one Enter", .keys = "a\r\nb", .text = "a", .echo = "a", .nextKey = 'b'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A case can leave keys unread: after the cursor key case takes '[' the final 'A' is still
        // waiting, and would become the first character of the next field.
        FlushInput();
        line_.Drain(50, 1000);
        // Received text accumulates over the whole test, so the length so far is noted and cut off
        // below, leaving this case's echo.
        const std::size_t before = line_.Received().size();
        At(1, c.keys);
        std::string text = c.initial;
        // The text is edited in place, so it goes in as the initial text and comes out as the
        // result.
        InputField(text, c.maximum, c.clear);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(Input.InputAborted, c.aborted);
        EXPECT_EQ(Received().substr(before), c.echo);
        if (c.nextKey >= 0) {
            // Shows what the field left unread: '[' after an Esc that began a cursor key, or 'b'
            // after CR LF, whose LF was swallowed with the Enter.
            EXPECT_EQ(GetKey(), c.nextKey);
        }
        console_fixture::events.clear();
    }
}

// The local bytes 0 and 72 fold into key 200, which is 0xC8. The field stores and echoes it like a
// high byte from the caller, and 13 then ends the input.
TEST_F(InputFieldEditing, LocalUpIsTakenAsACharacter) {
    LocalAt(1, {0, 72, 13});
    std::string text;
    InputField(text, 5, true);
    EXPECT_EQ(text, "\xc8");
    EXPECT_EQ(Received(), "\xc8");
}

// Enter and Esc both send CR LF after the echo. The final comparison covers both calls. The second
// starts with "ok" still in the string, yet because it clears the field, "ok" is not shown again.
TEST_F(InputFieldEditing, InputLineEndsWithANewLineEitherWay) {
    At(1, "ok\r");
    std::string text;
    InputLine(text, 10, true);
    EXPECT_EQ(text, "ok");
    At(2, "no\x1b");
    InputLine(text, 10, true);
    EXPECT_TRUE(Input.InputAborted);
    EXPECT_EQ(Received(), "ok\r\nno\r\n");
}

using CallerOutput = CallerConsole;

TEST_F(CallerOutput, WhatReachesTheLine) {
    struct Case {
        const char* name;
        bool local = false, quiet = false, ansi = true;
        // A plain function pointer, so the lambdas in the table cannot capture anything.
        void (*action)();
        std::string sent;
    };
    // The full line case marks a limit: 254 characters and the CR make 255 bytes, and the LF that
    // would be the 256th is not sent. The colour code |07 becomes an escape sequence with ANSI on
    // and vanishes with it off, while cursor sequences go out either way.
    const Case cases[] = {
        {.name = "print with a colour", .action = [] { Print("|07Hi"); }, .sent = "\x1b[0;37mHi"},
        {.name = "without ANSI the code goes", .ansi = false, .action = [] { Print("|07Hi"); }, .sent = "Hi"},
        {.name = "empty print sends nothing", .action = [] { Print(""); }, .sent = ""},
        {.name = "a lone removed code sends nothing", .action = [] { Print("|19"); }, .sent = ""},
        {.name = "empty println sends the line end", .action = [] { PrintLn(""); }, .sent = "\r\n"},
        {.name = "new line", .action = [] { NewLine(); }, .sent = "\r\n"},
        {.name = "quiet mode keeps the caller's bell", .quiet = true, .action = [] { Print("a\ab"); }, .sent = "a\ab"},
        {.name = "cursor sequences go out without ANSI",
         .ansi = false,
         .action =
             [] {
                 SaveCursor();
                 RestoreCursor();
                 ClearScreen();
             },
         .sent = "\x1b[s\x1b[u\x1b[2J"},
        {.name = "a full line loses its line end",
         .action = [] { PrintLn(std::string(254, 'x')); },
         .sent = std::string(254, 'x') + "\r"},
        {.name = "one byte", .action = [] { SendChar('Q'); }, .sent = "Q"},
        {.name = "local mode sends nothing", .local = true, .action = [] { PrintLn("|07Hi"); }, .sent = ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The session state is shared by all cases, so every mode is set each time; otherwise one
        // case's local or quiet mode would carry into the next.
        Session.LocalMode = c.local;
        Session.QuietMode = c.quiet;
        Session.AnsiEnabled = c.ansi;
        line_.Drain(50, 1000);
        const std::size_t before = line_.Received().size();
        c.action();
        // The whole of the new output is compared, so an extra byte fails as surely as a missing
        // one, and an empty expectation means the line stayed silent.
        EXPECT_EQ(Received().substr(before), c.sent);
    }
}
