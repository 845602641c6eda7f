// The emulated text screen's own operations: control bytes, wrapping and
// scrolling inside the window, moves outside it, clearing, text modes and
// the bell.
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>

#include "platform/terminal/pc_speaker.h"
#include "platform/terminal/text_screen.h"
#include "tests/support/fresh_screen.h"

namespace {

// Takes row before column, the reverse of CellAt, and both count from 1. The positions are the
// screen's, not the window's, so rows outside the window can be read too. Only characters are
// compared here; attributes need CellAt.
std::string RowText(int row, int column, int length) {
    std::string text;
    for (int c = column; c < column + length; ++c) text += char(CellAt(c, row).ch);
    return text;
}

class TextScreen : public ::testing::Test {
protected:
    // The screen is one shared state behind free functions, so whatever a test before left in it
    // must go. The cases rely on starting at column 1, row 1 with attribute 0x07.
    void SetUp() override {
        FreshScreen();
    }
};

}  // namespace

TEST_F(TextScreen, ControlBytesAndGlyphs) {
    ScreenWrite("ab\x01\x1b\x7f");
    EXPECT_EQ(RowText(1, 1, 5), "ab\x01\x1b\x7f") << "every byte but CR, LF, BS and BEL is a glyph";
    // X lands in column 1, the first backspace returns there and the second has nowhere to go, so
    // Y replaces X and "b" survives. The cursor is then in column 2, which the line feed keeps.
    ScreenWrite("\rX\x08\x08Y\n");
    EXPECT_EQ(RowText(1, 1, 2), "Yb");
    EXPECT_EQ(WhereX(), 2) << "LF keeps the column";
    EXPECT_EQ(WhereY(), 2);
    const uint64_t before = ScreenGeneration();
    // The bell count runs on across the process, so only differences from a noted value mean
    // anything.
    const uint64_t bells = BellsRung();
    ScreenWrite("\a");
    EXPECT_EQ(BellsRung() - bells, 1u);
    EXPECT_NE(ScreenGeneration(), before) << "a bell alone must bring a frame";
    EXPECT_EQ(RowText(2, 1, 3), "   ");
}

TEST_F(TextScreen, WrapAndScrollStayInTheWindow) {
    PutTextAt(1, 1, "bar", 0x1F);
    // Rows 3 to 25 make a window of 23 rows, and from here the cursor counts from its top: window
    // row 23 is screen row 25.
    SetWindow(3, 25);
    EXPECT_EQ(WhereX(), 1);
    EXPECT_EQ(WhereY(), 1);
    ScreenWrite("first");
    GotoXY(1, 23);
    SetTextAttr(0x20);
    // The 80th byte wraps at once, without waiting for an 81st. That scrolls the window, so the
    // text ends up on screen row 24 and the cursor is back at the start of the last row.
    ScreenWrite(std::string(80, 'w'));  // fills the last row and wraps
    EXPECT_EQ(WhereX(), 1);
    EXPECT_EQ(WhereY(), 23);
    EXPECT_EQ(RowText(1, 1, 3), "bar") << "rows above the window never scroll";
    EXPECT_EQ(CellAt(1, 1).attr, 0x1F);
    EXPECT_EQ(RowText(2, 1, 5), "     ");
    EXPECT_EQ(RowText(24, 1, 3), "www");
    EXPECT_EQ(CellAt(1, 25).attr, 0x20) << "the new row is blank in the current attribute";
    EXPECT_EQ(RowText(3, 1, 5), "     ") << "the window's first row scrolled out";
}

TEST_F(TextScreen, MovesOutsideTheWindowAreIgnored) {
    SetWindow(3, 25);
    GotoXY(10, 5);
    const struct {
        // Row 24 exists on the screen but not in this window of 23 rows, so it counts as outside.
        int column, row;
    } outside[] = {{0, 1}, {81, 1}, {1, 0}, {1, 24}, {-5, -5}};
    for (const auto& p : outside) {
        GotoXY(p.column, p.row);
        EXPECT_EQ(WhereX(), 10) << p.column << "," << p.row;
        EXPECT_EQ(WhereY(), 5) << p.column << "," << p.row;
    }
    // The far corner itself is still inside, which pins both limits as inclusive.
    GotoXY(80, 23);
    EXPECT_EQ(WhereX(), 80);
    EXPECT_EQ(WhereY(), 23);
}

TEST_F(TextScreen, ClearingUsesTheCurrentAttribute) {
    ScreenWrite("hello world");
    GotoXY(6, 1);
    SetTextAttr(0x4E);
    // Clearing includes the cursor's own cell: column 6 takes the new attribute, column 5 keeps
    // the old one.
    ClrEol();
    EXPECT_EQ(RowText(1, 1, 7), "hello  ");
    EXPECT_EQ(CellAt(5, 1).attr, 0x07);
    EXPECT_EQ(CellAt(6, 1).attr, 0x4E);
    EXPECT_EQ(CellAt(80, 1).attr, 0x4E);
    EXPECT_EQ(WhereX(), 6) << "ClrEol leaves the cursor";
    ClrScr();
    EXPECT_EQ(CellAt(1, 25).attr, 0x4E);
    EXPECT_EQ(WhereX(), 1);
    EXPECT_EQ(WhereY(), 1);
}

TEST_F(TextScreen, TextModesAndDirectText) {
    const struct {
        uint16_t mode;
        int rows;
    } modes[] = {{TextModes::Rows43, 43}, {TextModes::Rows50, 50}, {TextModes::Mono, 25}, {TextModes::Colour80, 25}};
    for (const auto& m : modes) {
        SetTextMode(m.mode);
        EXPECT_EQ(TextMode(), m.mode);
        EXPECT_EQ(ScreenRows(), m.rows);
        // A mode change also stretches the window to the new height; otherwise the move to the
        // last row below would be ignored.
        EXPECT_EQ(WindowBottom(), m.rows);
        GotoXY(1, m.rows);
        EXPECT_EQ(WhereY(), m.rows);
    }
    GotoXY(5, 5);
    // Columns 75 to 80 are six cells, so "6789" is lost.
    PutTextAt(75, 2, "0123456789", 0x70);
    EXPECT_EQ(RowText(2, 75, 6), "012345") << "cut at the right edge";
    EXPECT_EQ(RowText(3, 1, 4), "    ") << "and not wrapped";
    EXPECT_EQ(CellAt(80, 2).attr, 0x70);
    EXPECT_EQ(WhereX(), 5) << "PutTextAt does not move the cursor";
    EXPECT_EQ(WhereY(), 5);
}

// The beep takes none of the door's time: it rings at once, and the beeps
// asked for while it sounds are left out rather than queued.
TEST_F(TextScreen, ABeepRingsAtOnceAndLeavesOutThoseWhileItSounds) {
    uint64_t before = BellsRung();
    SpeakerBeep(250);
    SpeakerBeep(250);
    SpeakerBeep(250);
    EXPECT_EQ(BellsRung() - before, 1u);
    // It ends by itself, in real time.
    SpeakerBeep(1);
    // Outlasts the 250 ms beep by 10 ms. The 1 ms request above came while that beep still
    // sounded, so it adds no ring and the next beep is the second.
    usleep(260 * 1000);
    SpeakerBeep(30);
    EXPECT_EQ(BellsRung() - before, 2u);
    // Lets the 30 ms beep finish, so that the silence checked next comes from the disabled bell
    // and not from a beep still sounding.
    usleep(40 * 1000);
    before = BellsRung();
    SetBellEnabled(false);
    SpeakerBeep(250);
    ScreenWrite("\a");
    EXPECT_EQ(BellsRung() - before, 0u);
    EXPECT_FALSE(BellEnabled());
}

TEST_F(TextScreen, RowGenerationsMoveForEveryRowThatChanges) {
    // A row that changes without its generation moving would never be drawn.
    struct Case {
        const char* what;
        std::function<void()> before, change;
        int fromRow, toRow;  // 0, 0: no row
    };
    // Rows are the screen's. From column 78, "abc" fills row 4 and "de" goes to row 5. In the
    // window of rows 3 to 20, row 18 is the last, so a line feed there scrolls, and so changes,
    // all 18 rows.
    const Case cases[] = {
        {"a glyph", [] { GotoXY(5, 4); }, [] { ScreenWriteByte('x'); }, 4, 4},
        {"a run that wraps", [] { GotoXY(78, 4); }, [] { ScreenWrite("abcde"); }, 4, 5},
        {"a line feed at the window's bottom", [] { SetWindow(3, 20); GotoXY(1, 18); },
         [] { ScreenWrite("\n"); }, 3, 20},
        {"cursor moves and a bell", [] { GotoXY(5, 4); }, [] { ScreenWrite("\r\b\a"); GotoXY(2, 2); }, 0, 0},
        {"ClrEol", [] { GotoXY(10, 7); }, [] { ClrEol(); }, 7, 7},
        {"ClrScr in the window", [] { SetWindow(3, 20); }, [] { ClrScr(); }, 3, 20},
        {"PutTextAt", [] {}, [] { PutTextAt(1, 25, "bar", 0x1F); }, 25, 25},
        {"a new text mode", [] {}, [] { SetTextMode(TextModes::Rows50); }, 1, 50},
    };
    for (const Case& c : cases) {
        FreshScreen();
        c.before();
        // Noted after the setup step, so only the change itself is measured, and for the tallest
        // screen, so rows beyond the current mode are watched too.
        std::array<uint64_t, ScreenMaxRows> generations{};
        for (int r = 1; r <= ScreenMaxRows; ++r) generations[r - 1] = RowGeneration(r);
        c.change();
        // Checks both ways: rows in the range must move and the others must not. With 0, 0 no row
        // is in the range, so none may move.
        for (int r = 1; r <= ScreenMaxRows; ++r)
            EXPECT_EQ(RowGeneration(r) != generations[r - 1], r >= c.fromRow && r <= c.toRow)
                << c.what << ": row " << r;
    }
}
