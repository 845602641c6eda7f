// The emulated PC text screen. Everything lives in one record; the
// renderer and the status bar read it through CellAt and the generation.
#include "platform/text_screen.h"

#include <algorithm>
#include <array>

#include "platform/clock.h"

namespace {

// All 50 entries are filled whatever the mode shows, so rowOf is a permutation and no two screen
// rows share storage; the rotation in ScrollWindowUp keeps it one.
constexpr std::array<uint8_t, ScreenMaxRows> IdentityRows() {
    std::array<uint8_t, ScreenMaxRows> rows{};
    for (int r = 0; r < ScreenMaxRows; ++r) rows[r] = uint8_t(r);
    return rows;
}

struct TextScreen {
    uint16_t mode = TextModes::Colour80;
    int rows = 25;
    std::array<ScreenCell, ScreenColumns * ScreenMaxRows> cells{};
    // Screen row to the row of cells that holds it: a scroll turns the
    // window's entries instead of copying every cell.
    std::array<uint8_t, ScreenMaxRows> rowOf = IdentityRows();
    int column = 1;  // absolute, 1-based
    int row = 1;
    uint8_t attr = 0x07;
    // Window bounds, absolute and inclusive. SetWindow keeps 1 <= top <= bottom <= rows, and the
    // cursor row stays between them.
    int top = 1;
    int bottom = 25;
    bool toneOn = false;
    bool bellEnabled = true;
    int bells = 0;
    uint64_t generation = 0;
};

TextScreen screen;

// Both positions are absolute and unchecked, so callers must hold them to 1..80 and 1..rows.
// Before any scroll, column 5 of row 3 is index 2 * 80 + 4 = 164.
ScreenCell& Cell(int column, int row) { return screen.cells[screen.rowOf[row - 1] * ScreenColumns + (column - 1)]; }

void Changed() { ++screen.generation; }

void BlankCells(int row, int fromColumn, int toColumn, uint8_t attr) {
    for (int c = fromColumn; c <= toColumn; ++c) Cell(c, row) = ScreenCell{' ', attr};
}

// The top row's storage goes to the bottom entry and the others move up one; in a window of rows
// 3..25, entry 2 lands at 24 and rows 1..2 keep theirs. The recycled row still holds the old top
// line, so it must be blanked after the turn.
void ScrollWindowUp() {
    std::rotate(screen.rowOf.begin() + (screen.top - 1), screen.rowOf.begin() + screen.top,
                screen.rowOf.begin() + screen.bottom);
    BlankCells(screen.bottom, 1, ScreenColumns, screen.attr);
}

void LineFeed() {
    if (screen.row < screen.bottom)
        ++screen.row;
    else
        ScrollWindowUp();
}

void Bell() {
    if (screen.bellEnabled) ++screen.bells;
}

int RowsOfMode(uint16_t mode) {
    if (mode & 0x200) return 50;
    if (mode & 0x100) return 43;
    return 25;
}

}  // namespace

uint16_t TextMode() { return screen.mode; }

void SetTextMode(uint16_t mode) {
    // Setting a video mode clears the screen, as the BIOS does.
    screen.mode = mode;
    screen.rows = RowsOfMode(mode);
    // Cells go back to blank on 0x07, not to the current attribute, which itself is left as it
    // was.
    screen.cells.fill(ScreenCell{});
    screen.rowOf = IdentityRows();
    screen.top = 1;
    screen.bottom = screen.rows;
    screen.column = screen.row = 1;
    Changed();
}

int ScreenRows() { return screen.rows; }

uint8_t TextAttr() { return screen.attr; }
void SetTextAttr(uint8_t attr) { screen.attr = attr; }

void ScreenWriteByte(uint8_t byte) {
    switch (byte) {
    case 13:
        screen.column = 1;
        break;
    case 10:
        LineFeed();
        break;
    case 8:
        if (screen.column > 1) --screen.column;
        break;
    case 7:
        Bell();
        break;
    default:
        Cell(screen.column, screen.row) = ScreenCell{byte, screen.attr};
        // The PC wraps at once: the cursor never rests beyond the last column.
        if (++screen.column > ScreenColumns) {
            screen.column = 1;
            LineFeed();
        }
        break;
    }
    Changed();
}

void ScreenWrite(std::string_view bytes) {
    for (char c : bytes) ScreenWriteByte(uint8_t(c));
}

int WhereX() { return screen.column; }
int WhereY() { return screen.row - screen.top + 1; }

void GotoXY(int column, int row) {
    // The row limit is the window's height: in a window of rows 3..25, row 23 lands on absolute 25
    // and row 24 is ignored.
    if (column < 1 || column > ScreenColumns || row < 1 || row > screen.bottom - screen.top + 1) return;
    screen.column = column;
    screen.row = screen.top + row - 1;
    Changed();
}

void ClrScr() {
    for (int r = screen.top; r <= screen.bottom; ++r) BlankCells(r, 1, ScreenColumns, screen.attr);
    screen.column = 1;
    screen.row = screen.top;
    Changed();
}

void ClrEol() {
    BlankCells(screen.row, screen.column, ScreenColumns, screen.attr);
    Changed();
}

void SetWindow(int topRow, int bottomRow) {
    if (topRow < 1 || bottomRow > screen.rows || topRow > bottomRow) return;
    screen.top = topRow;
    screen.bottom = bottomRow;
    screen.column = 1;
    screen.row = topRow;
    Changed();
}

int WindowTop() { return screen.top; }
int WindowBottom() { return screen.bottom; }

void Sound(int) {
    // A terminal bell is one ring, so a tune of several tones rings once.
    if (screen.toneOn) return;
    screen.toneOn = true;
    Bell();
    Changed();
}

void NoSound() { screen.toneOn = false; }

void Delay(int milliseconds) {
    if (milliseconds > 0) SleepMillis(milliseconds);
}

void SetBellEnabled(bool on) { screen.bellEnabled = on; }
bool BellEnabled() { return screen.bellEnabled; }

// Out-of-range positions give the nearest edge cell, so the reference is always valid; it points
// at live storage, which a scroll can hand to another row.
const ScreenCell& CellAt(int column, int row) {
    column = std::clamp(column, 1, ScreenColumns);
    row = std::clamp(row, 1, screen.rows);
    return Cell(column, row);
}

// Ignores the window and clips at column 80 instead of wrapping: HELLO at column 78 leaves HEL.
// Control bytes are stored as glyphs.
void PutTextAt(int column, int row, std::string_view text, uint8_t attr) {
    if (row < 1 || row > screen.rows || column < 1) return;
    for (char c : text) {
        if (column > ScreenColumns) break;
        Cell(column++, row) = ScreenCell{uint8_t(c), attr};
    }
    Changed();
}

uint64_t ScreenGeneration() { return screen.generation; }
int BellsPending() { return screen.bells; }
// Clearing leaves the generation alone, so taking the bells does not count as a screen change.
void TakeBells() { screen.bells = 0; }
