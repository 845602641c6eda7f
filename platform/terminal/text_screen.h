// The node's emulated PC text screen: 80 columns by 25, 43 or 50 rows,
// each cell a CP437 character and a PC attribute byte (bits 0..2
// foreground, 3 bright, 4..6 background, 7 blink). Positions given to the
// cursor operations are 1-based and relative to the text window.
#pragma once

#include <cstdint>
#include <string_view>

struct ScreenCell {
    uint8_t ch = ' ';
    uint8_t attr = 0x07;
    bool operator==(const ScreenCell&) const = default;
};

inline constexpr int ScreenColumns = 80;
inline constexpr int ScreenMaxRows = 50;

// Text modes: the PC's 80x25 colour and monochrome modes, and the 8x8-font
// forms giving 43 and 50 rows.
namespace TextModes {
inline constexpr uint16_t Colour80 = 3, Mono = 7, Rows43 = 3 | 0x100, Rows50 = 3 | 0x200;
}

uint16_t TextMode();
void SetTextMode(uint16_t mode);  // resizes; the window becomes the whole screen
int ScreenRows();

uint8_t TextAttr();
void SetTextAttr(uint8_t attr);

// CR to column 1; LF down, scrolling the window at its bottom; BS left
// unless in column 1; BEL the screen's beep; anything else its glyph,
// wrapping past column 80.
void ScreenWriteByte(uint8_t byte);
void ScreenWrite(std::string_view bytes);

int WhereX();
int WhereY();
void GotoXY(int column, int row);  // ignored outside the window
void ClrScr();                     // window blank in TextAttr, cursor to 1,1
void ClrEol();                     // cursor to end of row, in TextAttr

// Window rows are absolute, 1-based. The sysop status bar uses rows 1..2
// and puts the door into rows 3..ScreenRows().
void SetWindow(int topRow, int bottomRow);
int WindowTop();
int WindowBottom();

// One ring of the terminal's bell, unless the sysop has turned it off.
void ScreenRingBell();
void SetBellEnabled(bool on);      // the sysop's bell toggle
bool BellEnabled();

// Absolute access for the renderer, the status bar and tests.
const ScreenCell& CellAt(int column, int row);
const ScreenCell* RowAt(int row);  // the row's ScreenColumns cells
void PutTextAt(int column, int row, std::string_view text, uint8_t attr);  // no cursor move

// Bumped on every change, the cursor's moves and bells included.
uint64_t ScreenGeneration();
// Moves whenever a cell of the row may have changed, scrolls included, and
// never returns to an earlier number: a frame copies the rows whose number
// moved and the renderer skips the rest.
uint64_t RowGeneration(int row);
// Bells rung since the program started; a frame rings when it moved.
uint64_t BellsRung();
