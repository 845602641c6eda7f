// The line editor and the output path on a pty: keys typed, text kept,
// and the exact bytes the caller sees.
#include <gtest/gtest.h>

#include <string>

#include "console/input.h"
#include "console/output.h"
#include "tests/unit/console_fixture.h"

using InputFieldEditing = CallerConsole;

TEST_F(InputFieldEditing, KeySequences) {
    struct Case {
        const char* name;
        std::string initial;
        bool clear;
        int maximum;
        std::string keys;    // from the caller
        std::string text;    // left in the field
        bool aborted;
        std::string echo;    // what the caller saw
        int nextKey = -1;    // what the next GetKey returns, when checked
    };
    const Case cases[] = {
        {"typed and entered", "", true, 10, "abc\r", "abc", false, "abc"},
        {"backspace", "", true, 10, "abc\b\r", "ab", false, "abc\b \b"},
        {"DEL edits like backspace", "", true, 10, "abc\x7f\x7f\r", "a", false, "abc\b \b\b \b"},
        {"backspace on empty sends nothing", "", true, 10, "\b\x7f\r", "", false, ""},
        {"maximum reached, rest ignored", "", true, 2, "abcd\r", "ab", false, "ab"},
        {"maximum 0 takes nothing", "", true, 0, "abc\r", "", false, ""},
        {"maximum 0 still ends on Esc", "", true, 0, "x\x1b", "", true, ""},
        {"Esc empties the text, echo stays", "", true, 10, "ab\x1b", "", true, "ab"},
        {"initial text shown and kept", "hi", false, 10, "!\r", "hi!", false, "hi!"},
        {"initial text cut before shown", "hello", false, 3, "\r", "hel", false, "hel"},
        {"initial text cleared", "hello", true, 10, "\r", "", false, ""},
        {"editing into the initial text", "hello", false, 10, "\b\bp\r", "help", false,
         "hello\b \b\b \bp"},
        {"control and high bytes are taken", "", true, 10, "\x01\xc8\r", "\x01\xc8", false,
         "\x01\xc8"},
        {"typed codes are echoed as typed", "", true, 10, "|07\r", "|07", false, "|07"},
        {"a cursor key ends as Esc", "", true, 10, "a\x1b[A", "", true, "a", '['},
        {"CR LF is one Enter", "", true, 10, "a\r\nb", "a", false, "a", 'b'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FlushInput();
        line_.Drain(50, 1000);
        const std::size_t before = line_.Received().size();
        At(1, c.keys);
        std::string text = c.initial;
        InputField(text, c.maximum, c.clear);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(Input.InputAborted, c.aborted);
        EXPECT_EQ(Received().substr(before), c.echo);
        if (c.nextKey >= 0) {
            EXPECT_EQ(GetKey(), c.nextKey);
        }
        console_fixture::events.clear();
    }
}

TEST_F(InputFieldEditing, LocalUpIsTakenAsACharacter) {
    LocalAt(1, {0, 72, 13});
    std::string text;
    InputField(text, 5, true);
    EXPECT_EQ(text, "\xc8");
    EXPECT_EQ(Received(), "\xc8");
}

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
        bool local, quiet, ansi;
        void (*action)();
        std::string sent;
    };
    const Case cases[] = {
        {"print with a colour", false, false, true, [] { Print("|07Hi"); }, "\x1b[0;37mHi"},
        {"without ANSI the code goes", false, false, false, [] { Print("|07Hi"); }, "Hi"},
        {"empty print sends nothing", false, false, true, [] { Print(""); }, ""},
        {"a lone removed code sends nothing", false, false, true, [] { Print("|19"); }, ""},
        {"empty println sends the line end", false, false, true, [] { PrintLn(""); }, "\r\n"},
        {"new line", false, false, true, [] { NewLine(); }, "\r\n"},
        {"quiet mode keeps the caller's bell", false, true, true, [] { Print("a\ab"); }, "a\ab"},
        {"cursor sequences go out without ANSI", false, false, false,
         [] {
             SaveCursor();
             RestoreCursor();
             ClearScreen();
         },
         "\x1b[s\x1b[u\x1b[2J"},
        {"a full line loses its line end", false, false, true,
         [] { PrintLn(std::string(254, 'x')); }, std::string(254, 'x') + "\r"},
        {"one byte", false, false, true, [] { SendChar('Q'); }, "Q"},
        {"local mode sends nothing", true, false, true, [] { PrintLn("|07Hi"); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session.LocalMode = c.local;
        Session.QuietMode = c.quiet;
        Session.AnsiEnabled = c.ansi;
        line_.Drain(50, 1000);
        const std::size_t before = line_.Received().size();
        c.action();
        EXPECT_EQ(Received().substr(before), c.sent);
    }
}
