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
    EXPECT_EQ(CallerRedrawBytes(SmallCopy(), true),
              "\x1b[0m\x1b[2J\x1b[H"
              "\x1b[1;1H\x1b[0;37;40mHi\x1b[0;1;33;44m!"
              "\x1b[3;1H\x1b[0;1;37;40mTo:"
              "\x1b[3;5H\x1b[0;1;37;40m");
}

TEST(DoorScreenCopy, CallerRedrawWithoutAnsiIsLinesUpToTheCursor) {
    EXPECT_EQ(CallerRedrawBytes(SmallCopy(), false), "\r\nHi!\r\n\r\nTo: ");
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
