// The renderer's frame diff. It tracks the real terminal's cursor and pen
// and treats either as unknown rather than guessing, e.g. after a glyph in
// the terminal's last column, where terminals differ on where the cursor is.
#include "platform/terminal/screen_renderer.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "platform/terminal/cp437.h"
#include "platform/terminal/pc_colours.h"

namespace {

// A monochrome adapter shows black on black as nothing, black on light
// grey reversed, blue foreground underlined. Dark grey on black stays
// readable, in bold, rather than vanishing as on the real adapter.
bool Invisible(uint8_t attr, bool monochrome) { return monochrome && (attr & 0x7F) == 0x00; }

TerminalPen PenOf(uint8_t attr, bool monochrome) {
    TerminalPen p;
    p.blink = attr & 0x80;
    if (!monochrome) {
        p.fg = int8_t(AnsiDigitOfPc[attr & 7] + ((attr & 0x08) ? 8 : 0));
        p.bg = int8_t(AnsiDigitOfPc[(attr >> 4) & 7]);
        return p;
    }
    if ((attr & 0x7F) == 0x00) return TerminalPen{};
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

void SetPen(TerminalState& t, const TerminalPen& next, std::string& out) {
    if (t.penKnown && t.pen == next) return;
    TerminalPen from = t.pen;
    out += "\x1b[";
    bool first = true;
    if (!t.penKnown) {
        AppendParameter(out, first, 0);
        from = TerminalPen{};
    }
    if (next.bold != from.bold) AppendParameter(out, first, next.bold ? 1 : 22);
    if (next.underline != from.underline) AppendParameter(out, first, next.underline ? 4 : 24);
    if (next.blink != from.blink) AppendParameter(out, first, next.blink ? 5 : 25);
    if (next.reverse != from.reverse) AppendParameter(out, first, next.reverse ? 7 : 27);
    if (next.fg != from.fg)
        AppendParameter(out, first, next.fg < 0 ? 39 : next.fg < 8 ? 30 + next.fg : 90 + next.fg - 8);
    if (next.bg != from.bg) AppendParameter(out, first, next.bg < 0 ? 49 : 40 + next.bg);
    out += 'm';
    t.pen = next;
    t.penKnown = true;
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

std::string_view GlyphOf(const ScreenCell& cell, bool monochrome) {
    return Invisible(cell.attr, monochrome) ? std::string_view(" ") : Cp437Utf8(cell.ch);
}

// Moves the terminal's cursor, taking the shortest of: rewriting a few
// unchanged cells that are already in the current pen, a relative move,
// CR LF to the start of the next row, or an absolute position. Cells the
// cursor passes over on its row already show `frame`'s glyphs: they were
// skipped as unchanged or just drawn.
void MoveTo(TerminalState& t, const ScreenFrame& frame, int row, int column, std::string& out) {
    if (t.cursorKnown && t.cursorRow == row && t.cursorColumn == column) return;
    std::string best;
    AppendCursorPosition(best, row, column);
    if (t.cursorKnown) {
        const int from = t.cursorColumn;
        if (t.cursorRow == row && column > from) {
            const int gap = column - from;
            std::string forward = "\x1b[";
            if (gap > 1) AppendNumber(forward, gap);
            forward += 'C';
            if (forward.size() < best.size()) best = forward;
            std::string rewrite;
            bool usable = t.penKnown && gap <= 4;  // longer gaps never beat a move
            for (int c = from; usable && c < column; ++c) {
                const ScreenCell& cell = frame.At(c, row);
                usable = PenOf(cell.attr, t.monochrome) == t.pen;
                if (usable) rewrite += GlyphOf(cell, t.monochrome);
            }
            if (usable && rewrite.size() < best.size()) best = rewrite;
        } else if (t.cursorRow == row && column < from) {
            std::string back = "\x1b[";
            if (from - column > 1) AppendNumber(back, from - column);
            back += 'D';
            if (column == 1) back = "\r";
            if (back.size() < best.size()) best = back;
        } else if (row == t.cursorRow + 1 && column == 1) {
            best = "\r\n";
        }
    }
    out += best;
    t.cursorKnown = true;
    t.cursorRow = row;
    t.cursorColumn = column;
}

void ClearTerminal(TerminalState& t, std::string& out) {
    out += "\x1b[0m\x1b[H\x1b[2J";
    t.penKnown = true;
    t.pen = TerminalPen{};
    t.cursorKnown = true;
    t.cursorRow = t.cursorColumn = 1;
    t.showsLast = false;
}

// Equal row generations mean equal rows.
bool SameFrame(const ScreenFrame& a, const ScreenFrame& b) {
    if (a.rows != b.rows || a.cursorRow != b.cursorRow || a.cursorColumn != b.cursorColumn || a.bells != b.bells)
        return false;
    return std::equal(a.rowGeneration.begin(), a.rowGeneration.begin() + a.rows, b.rowGeneration.begin());
}

int VisibleRows(const ScreenFrame& frame, const TerminalState& t) { return std::min(frame.rows, t.size.rows); }
int VisibleColumns(const TerminalState& t) { return std::min(ScreenColumns, t.size.columns); }

}  // namespace

void RendererStart(TerminalState& terminal, bool monochrome) {
    terminal = TerminalState{};
    terminal.active = true;
    terminal.monochrome = monochrome;
}

void RendererForget(TerminalState& terminal) {
    terminal.showsLast = false;
    terminal.cursorKnown = false;
    terminal.penKnown = false;
}

void RenderFrame(const ScreenFrame& last, const ScreenFrame& next, TerminalSize size, TerminalState& terminal,
                 std::string& out) {
    TerminalState& t = terminal;
    if (!t.active) return;
    if (size.rows < 1 || size.columns < 1) size = TerminalSize{};
    const bool newLayout = !(size == t.size) || next.rows != t.screenRows;
    if (!newLayout && t.showsLast && SameFrame(last, next)) return;
    if (newLayout) {
        t.size = size;
        t.screenRows = next.rows;
        ClearTerminal(t, out);
    }
    const int rows = VisibleRows(next, t), columns = VisibleColumns(t);
    for (int r = 1; r <= rows; ++r) {
        if (t.showsLast && last.rowGeneration[r - 1] == next.rowGeneration[r - 1]) continue;
        for (int c = 1; c <= columns; ++c) {
            const ScreenCell& cell = next.At(c, r);
            if (t.showsLast && last.At(c, r) == cell) continue;
            MoveTo(t, next, r, c, out);
            SetPen(t, PenOf(cell.attr, t.monochrome), out);
            out += GlyphOf(cell, t.monochrome);
            if (c == t.size.columns)
                t.cursorKnown = false;  // a pending wrap: terminals disagree
            else
                ++t.cursorColumn;
        }
    }
    t.showsLast = true;
    if (next.bells != last.bells) out += '\a';
    MoveTo(t, next, std::min(next.cursorRow, rows), std::min(next.cursorColumn, columns), out);
}

void RenderEnd(const ScreenFrame& last, TerminalState& terminal, std::string& out) {
    TerminalState& t = terminal;
    if (!t.active) return;
    // The line below the lowest row that shows anything, or below the
    // cursor's row when the cursor is not at the start of an empty line.
    const int rows = VisibleRows(last, t);
    int lastRow = std::min(last.cursorColumn > 1 ? last.cursorRow : last.cursorRow - 1, rows);
    for (int r = rows; r > lastRow; --r) {
        bool blank = true;
        for (int c = 1; c <= VisibleColumns(t) && blank; ++c) {
            const ScreenCell& cell = last.At(c, r);
            blank = (cell.ch == ' ' || cell.ch == 0 || cell.ch == 255) && (cell.attr & 0x70) == 0;
        }
        if (!blank) {
            lastRow = r;
            break;
        }
    }
    out += "\x1b[0m";
    if (lastRow < 1) {
        AppendCursorPosition(out, 1, 1);
    } else if (lastRow < t.size.rows) {
        AppendCursorPosition(out, lastRow + 1, 1);
    } else {
        AppendCursorPosition(out, lastRow, 1);
        out += "\r\n";
    }
    out += "\x1b[?25h";
    t.active = false;
}
