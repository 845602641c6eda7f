// Raw output and the door screen's copy for the sysop console.
#include "sysop/sysop_output.h"

#include <algorithm>

#include "console/output.h"
#include "session/session_state.h"

namespace {

// Indexed by the PC colour number, where blue is 1 and red is 4; ANSI swaps those two bits, so 1
// gives '4' and 4 gives '1'.
constexpr std::string_view AnsiColourDigits = "04261537";

// The leading 0 clears bold and blink left by the previous attribute. For example, 0x1E gives
// ESC[0;1;33;44m, bright yellow on blue.
std::string AttributeSequence(uint8_t attr) {
    std::string s = "\x1b[0;";
    if (attr & 0x08) s += "1;";
    if (attr & 0x80) s += "5;";
    s += '3';
    s += AnsiColourDigits[attr & 7];
    s += ";4";
    s += AnsiColourDigits[(attr >> 4) & 7];
    s += 'm';
    return s;
}

// A blank on a black background needs no byte; the erase already left it.
bool Blank(const ScreenCell& cell) { return cell.ch == ' ' && (cell.attr & 0x70) == 0; }

int UsedColumns(const ScreenCell* row) {
    int used = ScreenColumns;
    while (used > 0 && Blank(row[used - 1])) --used;
    return used;
}

// Rows dropped from the top so that the cursor's row stays in a window of
// `rows` rows.
int FirstRowShown(const DoorScreenCopy& copy, int rows) { return std::max(0, copy.row - rows); }

}  // namespace

void PutRowAt(int screenRow, const ScreenCell* cells) {
    int start = 0;
    while (start < ScreenColumns) {
        int end = start;
        std::string run;
        while (end < ScreenColumns && cells[end].attr == cells[start].attr) run += char(cells[end++].ch);
        PutTextAt(start + 1, screenRow, run, cells[start].attr);
        start = end;
    }
}

// The comma after the name closes the aside, so callers can append a verb phrase directly.
std::string SysopNaming() {
    const std::string name = Node.SysopName.str();
    return name.empty() ? "The sysop" : "The sysop, " + name + ",";
}

void SendRawToCaller(std::string_view bytes) { SendRaw(bytes); }

void ShowRaw(std::string_view bytes) { PrintRaw(bytes); }

DoorScreenCopy SaveDoorScreen() {
    DoorScreenCopy copy;
    copy.rows = WindowBottom() - WindowTop() + 1;
    copy.cells.reserve(std::size_t(copy.rows) * ScreenColumns);
    for (int r = WindowTop(); r <= WindowBottom(); ++r)
        for (int c = 1; c <= ScreenColumns; ++c) copy.cells.push_back(CellAt(c, r));
    copy.column = WhereX();
    copy.row = WhereY();
    copy.attr = TextAttr();
    return copy;
}

std::string CallerRedrawBytes(const DoorScreenCopy& copy, bool ansi, int callerRows) {
    std::string out;
    // The rows sent end at the cursor's row when it lies too deep: with 49 rows copied, the cursor
    // on row 40 and 24 caller rows, first is 16 and the cursor lands on row 24.
    const int first = FirstRowShown(copy, std::min(copy.rows, callerRows));
    if (ansi) {
        out = "\x1b[0m\x1b[2J\x1b[H";
        // No attribute equals -1, so the first cell drawn always sends its colours.
        int pen = -1;
        for (int r = first; r < copy.rows && r - first < callerRows; ++r) {
            const ScreenCell* row = &copy.cells[std::size_t(r) * ScreenColumns];
            const int used = UsedColumns(row);
            if (used == 0) continue;
            out += "\x1b[" + std::to_string(r - first + 1) + ";1H";
            for (int c = 0; c < used; ++c) {
                if (row[c].attr != pen) {
                    pen = row[c].attr;
                    out += AttributeSequence(row[c].attr);
                }
                out += char(row[c].ch);
            }
        }
        out += "\x1b[" + std::to_string(copy.row - first) + ";" + std::to_string(copy.column) + "H";
        // The pen may differ from the door's attribute after the last cell, so the door's own is
        // set last for the text that follows.
        out += AttributeSequence(copy.attr);
        return out;
    }
    // Without ANSI the rows scroll in as lines; the cursor row stops at the
    // cursor so the caller types on where the door left off.
    out = "\r\n";
    for (int r = first; r < copy.row; ++r) {
        const ScreenCell* row = &copy.cells[std::size_t(r) * ScreenColumns];
        const bool cursorRow = r == copy.row - 1;
        // On the cursor's row the blanks left of the cursor count too, or the caller's cursor
        // would stop short of the door's column.
        const int used = cursorRow ? copy.column - 1 : UsedColumns(row);
        for (int c = 0; c < used; ++c) out += char(row[c].ch);
        if (!cursorRow) out += "\r\n";
    }
    return out;
}

void RestoreDoorScreen(const DoorScreenCopy& copy, bool toCaller) {
    const int rows = WindowBottom() - WindowTop() + 1;
    // The window may have changed height since the copy was made, so the rows are chosen afresh: a
    // shorter window drops top rows only as far as the cursor needs.
    const int first = FirstRowShown(copy, rows);
    for (int r = 0; r < rows; ++r) {
        const int from = first + r;
        const int screenRow = WindowTop() + r;
        // A window taller than the copy has rows with no saved cells; they are blanked so nothing
        // of the chat or transfer stays there.
        if (from >= copy.rows) {
            PutTextAt(1, screenRow, std::string(ScreenColumns, ' '), 0x07);
            continue;
        }
        PutRowAt(screenRow, &copy.cells[std::size_t(from) * ScreenColumns]);
    }
    GotoXY(copy.column, copy.row - first);
    SetTextAttr(copy.attr);
    // Rows above the window are taken off the caller's 25: a window starting at row 3 leaves 23.
    if (toCaller)
        SendRawToCaller(CallerRedrawBytes(copy, Session.AnsiEnabled, CallerScreenRows - (WindowTop() - 1)));
}
