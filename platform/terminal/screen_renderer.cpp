// The renderer's frame diff. It tracks the real terminal's cursor and pen
// and treats either as unknown rather than guessing, e.g. after a glyph in
// the terminal's last column, where terminals differ on where the cursor is.
#include "platform/terminal/screen_renderer.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "platform/terminal/cp437.h"
#include "platform/terminal/text_screen.h"

namespace {

// One SGR state. fg is an ANSI colour index 0..15, bg 0..7; -1 is the
// terminal's default.
struct Pen {
    int8_t fg = -1;
    int8_t bg = -1;
    bool bold = false;
    bool underline = false;
    bool blink = false;
    bool reverse = false;
    bool operator==(const Pen&) const = default;
};

constexpr int Cells = ScreenColumns * ScreenMaxRows;

struct Renderer {
    bool active = false;
    bool monochrome = false;
    TerminalSize size;
    int screenRows = 0;
    std::array<ScreenCell, Cells> shown{};
    std::array<bool, Cells> known{};
    uint64_t generation = 0;
    bool cursorKnown = false;
    int cursorRow = 1;
    int cursorColumn = 1;
    bool penKnown = false;
    Pen pen;
};

Renderer renderer;

// The PC colour number of an ANSI digit and back: the mapping is its own inverse.
constexpr std::array<int8_t, 8> AnsiDigitOfPc = {0, 4, 2, 6, 1, 5, 3, 7};

// A monochrome adapter shows black on black as nothing, black on light
// grey reversed, blue foreground underlined. Dark grey on black stays
// readable, in bold, rather than vanishing as on the real adapter.
bool Invisible(uint8_t attr, bool monochrome) { return monochrome && (attr & 0x7F) == 0x00; }

Pen PenOf(uint8_t attr, bool monochrome) {
    Pen p;
    p.blink = attr & 0x80;
    if (!monochrome) {
        p.fg = int8_t(AnsiDigitOfPc[attr & 7] + ((attr & 0x08) ? 8 : 0));
        p.bg = AnsiDigitOfPc[(attr >> 4) & 7];
        return p;
    }
    if ((attr & 0x7F) == 0x00) return Pen{};
    p.bold = attr & 0x08;
    if ((attr & 0x77) == 0x70)
        p.reverse = true;
    else if ((attr & 0x07) == 0x01)
        p.underline = true;
    return p;
}

void AppendNumber(std::string& out, int n) {
    char digits[12];
    int size = 0;
    do {
        digits[size++] = char('0' + n % 10);
        n /= 10;
    } while (n > 0);
    while (size > 0) out += digits[--size];
}

void AppendParameter(std::string& out, bool& first, int n) {
    if (!first) out += ';';
    first = false;
    AppendNumber(out, n);
}

void SetPen(const Pen& next, std::string& out) {
    if (renderer.penKnown && renderer.pen == next) return;
    Pen from = renderer.pen;
    out += "\x1b[";
    bool first = true;
    if (!renderer.penKnown) {
        AppendParameter(out, first, 0);
        from = Pen{};
    }
    if (next.bold != from.bold) AppendParameter(out, first, next.bold ? 1 : 22);
    if (next.underline != from.underline) AppendParameter(out, first, next.underline ? 4 : 24);
    if (next.blink != from.blink) AppendParameter(out, first, next.blink ? 5 : 25);
    if (next.reverse != from.reverse) AppendParameter(out, first, next.reverse ? 7 : 27);
    if (next.fg != from.fg)
        AppendParameter(out, first, next.fg < 0 ? 39 : next.fg < 8 ? 30 + next.fg : 90 + next.fg - 8);
    if (next.bg != from.bg) AppendParameter(out, first, next.bg < 0 ? 49 : 40 + next.bg);
    out += 'm';
    renderer.pen = next;
    renderer.penKnown = true;
}

void AppendCursorPosition(std::string& out, int row, int column) {
    out += "\x1b[";
    if (row != 1 || column != 1) AppendNumber(out, row);
    if (column != 1) {
        out += ';';
        AppendNumber(out, column);
    }
    out += 'H';
}

std::string_view GlyphOf(const ScreenCell& cell) {
    return Invisible(cell.attr, renderer.monochrome) ? std::string_view(" ") : Cp437Utf8(cell.ch);
}

// Moves the terminal's cursor, taking the shortest of: rewriting a few
// unchanged cells that are already in the current pen, a relative move,
// CR LF to the start of the next row, or an absolute position.
void MoveTo(int row, int column, std::string& out) {
    if (renderer.cursorKnown && renderer.cursorRow == row && renderer.cursorColumn == column) return;
    std::string best;
    AppendCursorPosition(best, row, column);
    if (renderer.cursorKnown) {
        const int from = renderer.cursorColumn;
        if (renderer.cursorRow == row && column > from) {
            const int gap = column - from;
            std::string forward = "\x1b[";
            if (gap > 1) AppendNumber(forward, gap);
            forward += 'C';
            if (forward.size() < best.size()) best = forward;
            std::string rewrite;
            bool usable = renderer.penKnown && gap <= 4;  // longer gaps never beat a move
            for (int c = from; usable && c < column; ++c) {
                const int i = (row - 1) * ScreenColumns + (c - 1);
                usable = renderer.known[i] && PenOf(renderer.shown[i].attr, renderer.monochrome) == renderer.pen;
                if (usable) rewrite += GlyphOf(renderer.shown[i]);
            }
            if (usable && rewrite.size() < best.size()) best = rewrite;
        } else if (renderer.cursorRow == row && column < from) {
            std::string back = "\x1b[";
            if (from - column > 1) AppendNumber(back, from - column);
            back += 'D';
            if (column == 1) back = "\r";
            if (back.size() < best.size()) best = back;
        } else if (row == renderer.cursorRow + 1 && column == 1) {
            best = "\r\n";
        }
    }
    out += best;
    renderer.cursorKnown = true;
    renderer.cursorRow = row;
    renderer.cursorColumn = column;
}

void ClearTerminal(std::string& out) {
    out += "\x1b[0m\x1b[H\x1b[2J";
    renderer.penKnown = true;
    renderer.pen = Pen{};
    renderer.cursorKnown = true;
    renderer.cursorRow = renderer.cursorColumn = 1;
    renderer.known.fill(false);
}

int VisibleRows() { return std::min(ScreenRows(), renderer.size.rows); }
int VisibleColumns() { return std::min(ScreenColumns, renderer.size.columns); }

}  // namespace

void RendererStart(TerminalSize size, bool monochrome, std::string& out) {
    renderer = Renderer{};
    renderer.active = true;
    renderer.monochrome = monochrome;
    renderer.size = size;
    renderer.screenRows = ScreenRows();
    ClearTerminal(out);
    renderer.generation = ScreenGeneration() - 1;  // draw the first frame whole
}

bool RendererActive() { return renderer.active; }

void RendererForget() {
    if (!renderer.active) return;
    renderer.known.fill(false);
    renderer.cursorKnown = false;
    renderer.penKnown = false;
    renderer.generation = ScreenGeneration() - 1;
}

void RenderFrame(TerminalSize size, std::string& out) {
    if (!renderer.active) return;
    if (size.rows < 1 || size.columns < 1) size = TerminalSize{};
    if (size == renderer.size && ScreenRows() == renderer.screenRows && ScreenGeneration() == renderer.generation)
        return;
    if (!(size == renderer.size) || ScreenRows() != renderer.screenRows) {
        renderer.size = size;
        renderer.screenRows = ScreenRows();
        ClearTerminal(out);
    }
    const int rows = VisibleRows(), columns = VisibleColumns();
    for (int r = 1; r <= rows; ++r) {
        for (int c = 1; c <= columns; ++c) {
            const int i = (r - 1) * ScreenColumns + (c - 1);
            const ScreenCell& cell = CellAt(c, r);
            if (renderer.known[i] && renderer.shown[i] == cell) continue;
            MoveTo(r, c, out);
            SetPen(PenOf(cell.attr, renderer.monochrome), out);
            out += GlyphOf(cell);
            renderer.shown[i] = cell;
            renderer.known[i] = true;
            if (c == renderer.size.columns)
                renderer.cursorKnown = false;  // a pending wrap: terminals disagree
            else
                ++renderer.cursorColumn;
        }
    }
    if (BellsPending() > 0) {
        if (BellEnabled()) out += '\a';
        TakeBells();
    }
    const int cursorRow = std::min(WindowTop() + WhereY() - 1, rows);
    const int cursorColumn = std::min(WhereX(), columns);
    MoveTo(cursorRow, cursorColumn, out);
    renderer.generation = ScreenGeneration();
}

void RenderEnd(std::string& out) {
    if (!renderer.active) return;
    // The line below the lowest row that shows anything, or below the
    // cursor's row when the cursor is not at the start of an empty line.
    const int rows = VisibleRows();
    const int cursorRow = WindowTop() + WhereY() - 1;
    int last = std::min(WhereX() > 1 ? cursorRow : cursorRow - 1, rows);
    for (int r = rows; r > last; --r) {
        bool blank = true;
        for (int c = 1; c <= VisibleColumns() && blank; ++c) {
            const ScreenCell& cell = CellAt(c, r);
            blank = (cell.ch == ' ' || cell.ch == 0 || cell.ch == 255) && (cell.attr & 0x70) == 0;
        }
        if (!blank) {
            last = r;
            break;
        }
    }
    out += "\x1b[0m";
    if (last < 1) {
        AppendCursorPosition(out, 1, 1);
    } else if (last < renderer.size.rows) {
        AppendCursorPosition(out, last + 1, 1);
    } else {
        AppendCursorPosition(out, last, 1);
        out += "\r\n";
    }
    out += "\x1b[?25h";
    renderer.active = false;
}
