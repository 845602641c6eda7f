// The local ANSI interpreter: input bytes against the cells, cursor and
// attribute they must leave on the emulated screen. Each malformed input
// is followed by text that must show, so recovery is checked as well.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/ansi_interpreter.h"
#include "platform/terminal/pc_speaker.h"
#include "platform/terminal/text_screen.h"
#include "tests/support/fresh_screen.h"

namespace {

// ESC, byte 27, comes out as the two characters \e, so that a failure message shows a sequence as
// text instead of sending it to the terminal that prints it. Every other byte passes unchanged.
std::string Visible(std::string_view s) {
    std::string out;
    for (char c : s) out += c == 27 ? std::string("\\e") : std::string(1, c);
    return out;
}

// The bytes go in one at a time and nothing is reset between calls, so a sequence may begin in one
// call and end in the next. The cast keeps bytes above 127 positive where char is signed.
void Feed(std::string_view bytes) {
    for (char c : bytes) AnsiWrite(uint8_t(c));
}

// Row and column count from 1 on the whole screen, not in the window. Reading stops at the last
// column, so the result can be shorter than asked for: on 80 columns, five cells from column 79
// give two characters.
std::string RowText(int row, int column, int length) {
    std::string text;
    for (int c = column; c < column + length && c <= ScreenColumns; ++c) text += char(CellAt(c, row).ch);
    return text;
}

// One stretch of a row as it must look afterwards. Blanks at the end of the text are compared too,
// which proves that nothing was written past the visible part.
struct CellsAt {
    int row, column;
    std::string text;
    int attr = -1;  // every cell of the text has it; -1: not checked
};

// One row of a table: what is fed in and the whole state it must leave. An empty cell list checks
// the cursor and the attribute alone.
struct Case {
    const char* what;
    std::vector<std::string> texts;  // fed one after the other
    std::vector<CellsAt> cells;
    int x, y;    // cursor afterwards, relative to the window
    int attr;    // text attribute afterwards
};

class AnsiInterpreter : public ::testing::Test {
protected:
    void SetUp() override {
        FreshScreen();
    }
    // Runs one row of a table. The framework calls SetUp once per test, but a table holds many
    // cases, so it is called again here; without that, text, cursor and attribute of one case
    // would leak into the next.
    void Check(const Case& c) {
        SetUp();
        for (const std::string& t : c.texts) Feed(t);
        std::string input;
        for (const std::string& t : c.texts) input += Visible(t) + " | ";
        // The trace lasts until Check returns, so each failure below names its case and input. The
        // " | " after each text shows where a split sequence was cut.
        SCOPED_TRACE(std::string(c.what) + ": " + input);
        for (const CellsAt& want : c.cells) {
            EXPECT_EQ(RowText(want.row, want.column, int(want.text.size())), want.text)
                << "row " << want.row << " from column " << want.column;
            // A negative attr ends the loop before its first cell, which leaves the colours
            // unchecked.
            for (int i = 0; want.attr >= 0 && i < int(want.text.size()); ++i) {
                EXPECT_EQ(CellAt(want.column + i, want.row).attr, want.attr)
                    << "attribute at column " << want.column + i << " of row " << want.row;
            }
        }
        EXPECT_EQ(WhereX(), c.x) << "cursor column";
        EXPECT_EQ(WhereY(), c.y) << "cursor row";
        EXPECT_EQ(TextAttr(), c.attr) << "text attribute";
    }
};

}  // namespace

// Attributes hold the background in the high half and the foreground in the low half. With 1;33;44
// that is 0x1E; reverse swaps it to 0xE1 and bold sets bit 3 again, giving 0xE9; 27 swaps that
// back to 0x9E. With six parameters, the ten bytes "[1;2;3;4;5" are replayed, the next separator
// is dropped and "6m" follows as text: twelve characters, so the cursor ends in column 13.
TEST_F(AnsiInterpreter, SequencesAndBrokenSequences) {
    const std::vector<Case> cases = {
        {"ESC and a byte other than [ shows the byte", {"\x1bXok"}, {{1, 1, "Xok  "}}, 4, 1, 0x07},
        {"unknown final byte replays the sequence", {"\x1b[5Xok"}, {{1, 1, "[5Xok "}}, 6, 1, 0x07},
        {"two separators in a row", {"\x1b[1;;2Hok"}, {{1, 1, "[1;;2Hok "}}, 9, 1, 0x07},
        {"a sixth parameter: ten bytes kept, the rest is text",
         {"\x1b[1;2;3;4;5;6m"}, {{1, 1, "[1;2;3;4;56m "}}, 13, 1, 0x07},
        {"split over two texts", {"\x1b[1;3", "1mX"}, {{1, 1, "X", 0x0C}}, 2, 1, 0x0C},
        {"split right after ESC", {"\x1b", "[44mX"}, {{1, 1, "X", 0x17}}, 2, 1, 0x17},
        {"up clamps at row 1", {"\x1b[3;5H\x1b[10A"}, {}, 5, 1, 0x07},
        {"right beyond the screen does not move", {"\x1b[3;5H\x1b[200C"}, {}, 5, 3, 0x07},
        {"zero counts as one", {"\x1b[3;5H\x1b[0A\x1b[0C"}, {}, 6, 2, 0x07},
        {"home", {"\x1b[5;5H\x1b[H"}, {}, 1, 1, 0x07},
        {"row only", {"\x1b[5H"}, {}, 1, 5, 0x07},
        {"f positions like H", {"\x1b[7;9f"}, {}, 9, 7, 0x07},
        {"zero coordinates are raised to 1", {"\x1b[0;0H"}, {}, 1, 1, 0x07},
        {"position outside the screen is ignored", {"\x1b[3;5H\x1b[26;1H\x1b[1;81H"}, {}, 5, 3, 0x07},
        {"bright yellow on blue", {"\x1b[1;33;44m"}, {}, 1, 1, 0x1E},
        {"reset", {"\x1b[1;33;44m\x1b[0m"}, {}, 1, 1, 0x07},
        {"reverse swaps the halves, bold sets bit 3 again", {"\x1b[0;1;33;44m\x1b[7m"}, {}, 1, 1, 0xE9},
        // Nothing is masked: the bright bit set under reverse comes back as blink.
        {"reverse off swaps back", {"\x1b[0;1;33;44m\x1b[7m\x1b[27m"}, {}, 1, 1, 0x9E},
        {"reverse off without bold", {"\x1b[0;33;44m\x1b[7m\x1b[27m"}, {}, 1, 1, 0x16},
        {"colour under reverse goes to the hidden half", {"\x1b[0;7m\x1b[31m"}, {}, 1, 1, 0x40},
        {"blink", {"\x1b[5;32m"}, {}, 1, 1, 0x82},
        {"8 is black on black", {"\x1b[1;8m"}, {}, 1, 1, 0x08},
        {"save and restore the cursor", {"\x1b[3;7H\x1b[sabc\x1b[u"}, {{3, 7, "abc"}}, 7, 3, 0x07},
        {"screen modes change nothing", {"\x1b[?7hok"}, {{1, 1, "ok "}}, 3, 1, 0x07},
        {"= is ignored too", {"\x1b[=5lok"}, {{1, 1, "ok "}}, 3, 1, 0x07},
        {"FF clears the window", {"abc\x1b[5;5Hx\x0c"}, {{1, 1, "   "}, {5, 5, " "}}, 1, 1, 0x07},
        {"CR and BS", {"abcd\rX\x08\x08Y"}, {{1, 1, "Ybcd"}}, 2, 1, 0x07},
        // Edge cases of parameter parsing and clamping.
        {"empty m parameter is a reset", {"\x1b[1;33m\x1b[m"}, {}, 1, 1, 0x07},
        {"empty last m parameter is a reset", {"\x1b[44m\x1b[1;m"}, {}, 1, 1, 0x07},
        {"empty first m parameter is a reset", {"\x1b[44m\x1b[;31m"}, {}, 1, 1, 0x04},
        {"286 is not 30 modulo 256", {"\x1b[286mX"}, {{1, 1, "X", 0x07}}, 2, 1, 0x07},
        {"a count above 255 moves nowhere", {"\x1b[3;5H\x1b[300B\x1b[99999C"}, {}, 5, 3, 0x07},
        {"a count above 255 still clamps upwards", {"\x1b[3;5H\x1b[300A"}, {}, 5, 1, 0x07},
        // Counts are signed 16-bit: one past the largest must not wrap to a move the other way.
        {"a count of 32767 right moves nowhere", {"\x1b[3;5H\x1b[32767C"}, {}, 5, 3, 0x07},
        {"a count of 32768 right moves nowhere", {"\x1b[3;5H\x1b[32768C"}, {}, 5, 3, 0x07},
        {"a count of 32768 down moves nowhere", {"\x1b[3;5H\x1b[32768B"}, {}, 5, 3, 0x07},
        {"a count of 32768 left stops at column 1", {"\x1b[3;5H\x1b[32768D"}, {}, 1, 3, 0x07},
        {"a row of 32768 is outside the screen", {"\x1b[3;5H\x1b[32768;1H"}, {}, 5, 3, 0x07},
        {"five digits at most per parameter", {"\x1b[3;5H\x1b[000021H"}, {}, 1, 2, 0x07},
    };
    for (const Case& c : cases) Check(c);
}

TEST_F(AnsiInterpreter, Erasures) {
    const std::string full = std::string(80, 'a');
    const std::string three = full + full + full;  // rows 1..3 full, cursor at 1,4
    const std::string blank80(80, ' ');
    // A missing parameter is not the same as 0 here: K alone blanks the whole row and 0K only from
    // the cursor on, while J alone also homes the cursor and 0J leaves it in place. The cell under
    // the cursor is erased in both directions: with the cursor at column 5, 0J keeps columns 1 to
    // 4 and 1J keeps those from 6 on.
    const std::vector<Case> cases = {
        {"K from the cursor", {"abcdef\x1b[1;3H\x1b[0K"}, {{1, 1, "ab    "}}, 3, 1, 0x07},
        {"1K up to and with the cursor", {"abcdef\x1b[1;3H\x1b[1K"}, {{1, 1, "   def"}}, 3, 1, 0x07},
        {"K without a parameter is the whole row", {"abcdef\x1b[1;3H\x1b[K"}, {{1, 1, "      "}}, 3, 1, 0x07},
        {"2K in the current attribute", {"abcdef\x1b[1;3H\x1b[44m\x1b[2K"}, {{1, 1, blank80, 0x17}}, 3, 1, 0x17},
        {"9K does nothing", {"abc\x1b[9Kok"}, {{1, 1, "abcok"}}, 6, 1, 0x07},
        {"J without a parameter clears the window",
         {three + "\x1b[2;5H\x1b[J"}, {{1, 1, blank80}, {3, 1, blank80}}, 1, 1, 0x07},
        {"0J from the cursor to the end",
         {three + "\x1b[2;5H\x1b[0J"}, {{1, 1, full}, {2, 1, "aaaa "}, {3, 1, blank80}}, 5, 2, 0x07},
        {"1J from the start to the cursor",
         {three + "\x1b[2;5H\x1b[1J"}, {{1, 1, blank80}, {2, 1, "     aaa"}, {3, 1, full}}, 5, 2, 0x07},
        {"1J on row 1", {"abcdef\x1b[1;3H\x1b[1J"}, {{1, 1, "   def"}}, 3, 1, 0x07},
    };
    for (const Case& c : cases) Check(c);
}

TEST_F(AnsiInterpreter, LineFeedScrollsInBlackRowWrapScrollsInBackground) {
    // The text is written on the bottom row, so the line feed must scroll and move it up to row
    // 24.
    Feed("\x1b[44m\x1b[25;1Htop\n");
    EXPECT_EQ(RowText(24, 1, 3), "top");
    EXPECT_EQ(CellAt(1, 25).attr, 0x07) << "a line feed brings in a black row";
    EXPECT_EQ(TextAttr(), 0x17);

    // The blue background is still set from the first feed. The 80th character fills row 25 and
    // wraps at once, without waiting for another, so the row has already moved up and the cursor
    // stands at column 1.
    Feed("\x1b[25;1H" + std::string(80, 'x'));
    EXPECT_EQ(RowText(24, 1, 3), "xxx");
    EXPECT_EQ(CellAt(1, 25).attr, 0x17) << "wrapping brings in a row of the current background";
    EXPECT_EQ(WhereX(), 1);
    EXPECT_EQ(WhereY(), 25);
}

TEST_F(AnsiInterpreter, SequencesStayInsideTheStatusBarWindow) {
    PutTextAt(1, 1, "status bar", 0x1F);
    // Rows 3 to 25 make a window of 23 rows. Sequences count from its top, so home is screen row
    // 3, while CellAt and RowText go on counting from the top of the screen.
    SetWindow(3, 25);
    Feed("\x1b[Hx");
    EXPECT_EQ(CellAt(1, 3).ch, 'x');
    // The position is ignored, so y lands right after x and leaves the cursor in column 3 of
    // window row 1.
    Feed("\x1b[24;1Hy");  // row 24 of a 23-row window does not exist
    EXPECT_EQ(WhereX(), 3);
    EXPECT_EQ(WhereY(), 1);
    Feed("\x1b[2J");
    EXPECT_EQ(RowText(1, 1, 10), "status bar");
    EXPECT_EQ(CellAt(1, 3).ch, ' ');
    // Window row 23 is screen row 25. Erasing from the window's home must reach that row and still
    // spare the status bar above.
    Feed("\x1b[23;1Hlast\x1b[1;1H\x1b[0J");
    EXPECT_EQ(RowText(25, 1, 4), "    ");
    EXPECT_EQ(RowText(1, 1, 10), "status bar");
}

TEST_F(AnsiInterpreter, EraseReachesTheLastRowOfA50RowScreen) {
    SetTextMode(TextModes::Rows50);
    for (int r = 1; r <= 50; ++r) PutTextAt(1, r, "row", 0x07);
    // The erase must take its end from the current mode: with a fixed 25 rows, row 50 would keep
    // its text. Row 9 shows that it starts no earlier than the cursor.
    Feed("\x1b[10;1H\x1b[0J");
    EXPECT_EQ(RowText(9, 1, 3), "row");
    EXPECT_EQ(RowText(10, 1, 3), "   ");
    EXPECT_EQ(RowText(50, 1, 3), "   ");
}

// The bells within one beep's 250 ms are that beep.
TEST_F(AnsiInterpreter, BellsRingOncePerBeep) {
    // The counter is compared with an earlier reading, so bells rung before this test do not
    // matter.
    uint64_t before = BellsRung();
    Feed("a\x07");
    EXPECT_EQ(BellsRung() - before, 1u);
    Feed("\x07\x07\x07");
    EXPECT_EQ(BellsRung() - before, 1u) << "still sounding: no queue of beeps";
    // Ends the running beep; otherwise the next bell would count as part of it and the difference
    // would stay 0.
    SpeakerSilence();
    before = BellsRung();
    Feed("\x1b[\x07");  // a bell as the final byte is replayed as a beep
    EXPECT_EQ(BellsRung() - before, 1u);
    SpeakerSilence();
    EXPECT_EQ(RowText(1, 1, 3), "a[ ");
    before = BellsRung();
    // The speaker was silenced above, so a count of 0 comes from this setting and not from a beep
    // still sounding.
    SetBellEnabled(false);
    LocalBeep();
    EXPECT_EQ(BellsRung() - before, 0u) << "the sysop turned the bell off";
}
