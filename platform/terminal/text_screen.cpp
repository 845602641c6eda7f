// The emulated PC text screen. Everything lives in one record; the
// renderer's frames, the status bar and tests read it through CellAt and
// the row generations.
#include "platform/terminal/text_screen.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif


namespace {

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
    int top = 1;
    int bottom = 25;
    bool bellEnabled = true;
    uint64_t bells = 0;
    uint64_t generation = 0;
    // Per screen row, the count of row changes when the row last changed.
    // The count only grows, so a row whose number stayed equal holds the
    // same cells.
    uint64_t rowChanges = 0;
    std::array<uint64_t, ScreenMaxRows> rowGeneration{};
};

TextScreen screen;

ScreenCell* RowCells(int row) { return &screen.cells[screen.rowOf[row - 1] * ScreenColumns]; }
ScreenCell& Cell(int column, int row) { return RowCells(row)[column - 1]; }

void Changed() { ++screen.generation; }

void RowsChanged(int fromRow, int toRow) {
    ++screen.rowChanges;
    for (int r = fromRow; r <= toRow; ++r) screen.rowGeneration[r - 1] = screen.rowChanges;
}
void RowChanged(int row) { RowsChanged(row, row); }

void BlankCells(int row, int fromColumn, int toColumn, uint8_t attr) {
    if (fromColumn > toColumn) return;
    ScreenCell* cell = RowCells(row) + (fromColumn - 1);
    std::size_t count = std::size_t(toColumn - fromColumn + 1);
#if defined(__SSE2__)
    // Eight cells to a store: the character in the low byte, the attribute above.
    const __m128i blanks = _mm_set1_epi16(short(' ' | attr << 8));
    for (; count >= 8; count -= 8, cell += 8) _mm_storeu_si128(reinterpret_cast<__m128i*>(cell), blanks);
#endif
    std::fill(cell, cell + count, ScreenCell{' ', attr});
}

// The bytes ScreenWriteByte treats as controls; every other byte is a glyph.
bool IsControl(uint8_t byte) { return byte == 13 || byte == 10 || byte == 8 || byte == 7; }

// Lays glyphs into cells from `bytes` while none of them can be a control,
// a block at a time; returns how many it laid. The rest is left to the
// caller's byte loop.
std::size_t LayGlyphBlocks(const uint8_t* bytes, std::size_t count, ScreenCell* cells, uint8_t attr) {
    std::size_t done = 0;
#if defined(__SSE2__)
    static_assert(sizeof(ScreenCell) == 2 && offsetof(ScreenCell, ch) == 0 && offsetof(ScreenCell, attr) == 1);
    // Sixteen bytes at once; a byte of 13 or less (every control) ends the blocks.
    const __m128i attrs = _mm_set1_epi8(char(attr)), lastControl = _mm_set1_epi8(13);
    for (; count - done >= 16; done += 16) {
        const __m128i glyphs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + done));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(glyphs, lastControl), glyphs)) != 0) break;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cells + done), _mm_unpacklo_epi8(glyphs, attrs));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cells + done + 8), _mm_unpackhi_epi8(glyphs, attrs));
    }
#else
    // Eight bytes at once; any byte below 14 (where every control lies) ends
    // the blocks. The test is exact for a bound up to 128.
    constexpr uint64_t Ones = 0x0101010101010101u, Highs = 0x8080808080808080u;
    for (; count - done >= 8; done += 8) {
        uint64_t word;
        std::memcpy(&word, bytes + done, sizeof word);
        if (((word - Ones * 14) & ~word & Highs) != 0) break;
        for (std::size_t i = done; i < done + 8; ++i) cells[i] = ScreenCell{bytes[i], attr};
    }
#endif
    return done;
}

void ScrollWindowUp() {
    uint8_t* const window = screen.rowOf.data() + (screen.top - 1);
    const uint8_t leaving = window[0];
    std::memmove(window, window + 1, std::size_t(screen.bottom - screen.top));
    window[screen.bottom - screen.top] = leaving;
    BlankCells(screen.bottom, 1, ScreenColumns, screen.attr);
    RowsChanged(screen.top, screen.bottom);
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
    screen.cells.fill(ScreenCell{});
    screen.rowOf = IdentityRows();
    screen.top = 1;
    screen.bottom = screen.rows;
    screen.column = screen.row = 1;
    RowsChanged(1, ScreenMaxRows);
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
        RowChanged(screen.row);
        // The PC wraps at once: the cursor never rests beyond the last column.
        if (++screen.column > ScreenColumns) {
            screen.column = 1;
            LineFeed();
        }
        break;
    }
    Changed();
}

// The same as ScreenWriteByte for each byte, but a run of glyphs is laid
// into the cursor's row in one go, up to the row's end or the next control.
void ScreenWrite(std::string_view bytes) {
    auto* next = reinterpret_cast<const uint8_t*>(bytes.data());
    const uint8_t* const end = next + bytes.size();
    while (next < end) {
        if (IsControl(*next)) {
            ScreenWriteByte(*next++);
            continue;
        }
        const std::size_t fits = std::size_t(ScreenColumns - screen.column + 1);
        const std::size_t left = std::size_t(end - next);
        const uint8_t* const limit = next + (left < fits ? left : fits);
        ScreenCell* cell = RowCells(screen.row) + (screen.column - 1);
        const uint8_t attr = screen.attr;
        const std::size_t laid = LayGlyphBlocks(next, std::size_t(limit - next), cell, attr);
        const uint8_t* stop = next + laid;
        cell += laid;
        for (; stop < limit && !IsControl(*stop); ++stop) *cell++ = ScreenCell{*stop, attr};
        const auto count = std::size_t(stop - next);
        screen.column += int(count);
        screen.generation += count;
        RowChanged(screen.row);
        next = stop;
        // The PC wraps at once: the cursor never rests beyond the last column.
        if (screen.column > ScreenColumns) {
            screen.column = 1;
            LineFeed();
        }
    }
}

int WhereX() { return screen.column; }
int WhereY() { return screen.row - screen.top + 1; }

void GotoXY(int column, int row) {
    if (column < 1 || column > ScreenColumns || row < 1 || row > screen.bottom - screen.top + 1) return;
    screen.column = column;
    screen.row = screen.top + row - 1;
    Changed();
}

void ClrScr() {
    for (int r = screen.top; r <= screen.bottom; ++r) BlankCells(r, 1, ScreenColumns, screen.attr);
    RowsChanged(screen.top, screen.bottom);
    screen.column = 1;
    screen.row = screen.top;
    Changed();
}

void ClrEol() {
    BlankCells(screen.row, screen.column, ScreenColumns, screen.attr);
    RowChanged(screen.row);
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

void ScreenRingBell() {
    Bell();
    Changed();
}

void SetBellEnabled(bool on) { screen.bellEnabled = on; }
bool BellEnabled() { return screen.bellEnabled; }

const ScreenCell& CellAt(int column, int row) {
    column = std::clamp(column, 1, ScreenColumns);
    row = std::clamp(row, 1, screen.rows);
    return Cell(column, row);
}

void PutTextAt(int column, int row, std::string_view text, uint8_t attr) {
    if (row < 1 || row > screen.rows || column < 1) return;
    for (char c : text) {
        if (column > ScreenColumns) break;
        Cell(column++, row) = ScreenCell{uint8_t(c), attr};
    }
    RowChanged(row);
    Changed();
}

const ScreenCell* RowAt(int row) { return RowCells(std::clamp(row, 1, screen.rows)); }

uint64_t ScreenGeneration() { return screen.generation; }
uint64_t RowGeneration(int row) { return screen.rowGeneration[std::clamp(row, 1, ScreenMaxRows) - 1]; }
uint64_t BellsRung() { return screen.bells; }
