// The door's screen as the sysop console saves it before a chat or a file
// transfer and puts it back afterwards, locally and for the caller.
#include <gtest/gtest.h>

#include <string>

#include "sysop/sysop_output.h"
#include "platform/terminal/text_screen.h"

namespace {

DoorScreenCopy SmallCopy() {
    DoorScreenCopy copy;
    copy.rows = 3;
    copy.cells.assign(3 * ScreenColumns, ScreenCell{});
    auto put = [&](int row, int column, const std::string& text, uint8_t attr) {
        for (std::size_t i = 0; i < text.size(); ++i)
            copy.cells[std::size_t(row * ScreenColumns + column) + i] = ScreenCell{uint8_t(text[i]), attr};
    };
    put(0, 0, "Hi", 0x07);
    put(0, 2, "!", 0x1E);
    put(2, 0, "To: ", 0x0F);
    copy.column = 5;
    copy.row = 3;
    copy.attr = 0x0F;
    return copy;
}

TEST(DoorScreenCopy, CallerRedrawWithAnsiPositionsEachRowInItsColours) {
    EXPECT_EQ(CallerRedrawBytes(SmallCopy(), true, 23),
              "\x1b[0m\x1b[2J\x1b[H"
              "\x1b[1;1H\x1b[0;37;40mHi\x1b[0;1;33;44m!"
              "\x1b[3;1H\x1b[0;1;37;40mTo:"
              "\x1b[3;5H\x1b[0;1;37;40m");
}

TEST(DoorScreenCopy, CallerRedrawWithoutAnsiIsLinesUpToTheCursor) {
    EXPECT_EQ(CallerRedrawBytes(SmallCopy(), false, 23), "\r\nHi!\r\n\r\nTo: ");
}

// The door's window in the 50-line mode: 48 rows, the cursor on row 40.
DoorScreenCopy TallCopy() {
    DoorScreenCopy copy;
    copy.rows = 48;
    copy.cells.assign(48 * ScreenColumns, ScreenCell{});
    for (int r = 0; r < 48; ++r) {
        const std::string text = "r" + std::to_string(r + 1);
        for (std::size_t i = 0; i < text.size(); ++i)
            copy.cells[std::size_t(r * ScreenColumns) + i] = ScreenCell{uint8_t(text[i]), 0x07};
    }
    copy.column = 4;
    copy.row = 40;
    return copy;
}

TEST(DoorScreenCopy, CallerRedrawOfATallWindowIsTheCallersRowsEndingAtTheCursor) {
    // 23 caller rows below the bar: window rows 18..40 on caller rows 1..23.
    const std::string ansi = CallerRedrawBytes(TallCopy(), true, 23);
    EXPECT_NE(ansi.find("\x1b[1;1H\x1b[0;37;40mr18"), std::string::npos) << ansi;
    EXPECT_NE(ansi.find("\x1b[23;1Hr40"), std::string::npos) << ansi;
    EXPECT_EQ(ansi.find("r17"), std::string::npos) << ansi;
    EXPECT_EQ(ansi.find("r41"), std::string::npos) << ansi;
    EXPECT_EQ(ansi.find("\x1b[24;"), std::string::npos) << ansi;
    EXPECT_TRUE(ansi.ends_with("\x1b[23;4H\x1b[0;37;40m")) << ansi;
    // With the bar hidden the caller has 25 rows: from row 16 on.
    const std::string full = CallerRedrawBytes(TallCopy(), true, 25);
    EXPECT_NE(full.find("\x1b[1;1H\x1b[0;37;40mr16"), std::string::npos) << full;
    EXPECT_TRUE(full.ends_with("\x1b[25;4H\x1b[0;37;40m")) << full;
    // As plain lines: the same rows, the cursor row cut at the cursor.
    std::string plain = "\r\n";
    for (int r = 18; r < 40; ++r) plain += "r" + std::to_string(r) + "\r\n";
    plain += "r40";
    EXPECT_EQ(CallerRedrawBytes(TallCopy(), false, 23), plain);
}

TEST(DoorScreenCopy, RestoreKeepsTheCursorRowInAShorterWindow) {
    SetTextMode(TextModes::Colour80);
    SetWindow(1, 25);
    SetTextAttr(0x07);
    ClrScr();
    for (int r = 1; r <= 25; ++r) PutTextAt(1, r, "row " + std::to_string(r), 0x07);
    GotoXY(7, 25);
    const DoorScreenCopy copy = SaveDoorScreen();
    ASSERT_EQ(copy.rows, 25);

    // The bar takes two rows: the bottom 23 rows come back, the cursor on the last.
    SetWindow(3, 25);
    ClrScr();
    RestoreDoorScreen(copy, false);
    EXPECT_EQ(CellAt(1, 3).ch, 'r');
    EXPECT_EQ(CellAt(5, 3).ch, '3');
    EXPECT_EQ(CellAt(5, 25).ch, '2');
    EXPECT_EQ(CellAt(6, 25).ch, '5');
    EXPECT_EQ(WhereX(), 7);
    EXPECT_EQ(WhereY(), 23);
    SetWindow(1, 25);
}

}  // namespace
