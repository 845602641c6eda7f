/*
 * Copies the emulated screen into a value, words the first mismatch between two such values, and
 * puts screen, speaker and interpreter back to a known start.
 */
#include "tests/fuzz/support/screen_state.h"

#include "console/ansi_interpreter.h"
#include "platform/terminal/pc_speaker.h"

ScreenState CaptureScreenState() {
    ScreenState s;
    s.mode = TextMode();
    // Coordinates count from 1 and cells lie row by row: column 3 of row 2 lands at ScreenColumns
    // + 2. Rows beyond ScreenRows() keep their default value, so they cannot make two captures
    // differ.
    for (int r = 1; r <= ScreenRows(); ++r)
        for (int c = 1; c <= ScreenColumns; ++c) s.cells[(r - 1) * ScreenColumns + (c - 1)] = CellAt(c, r);
    s.column = WhereX();
    s.row = WhereY();
    s.top = WindowTop();
    s.bottom = WindowBottom();
    s.attr = TextAttr();
    return s;
}

std::string ScreenDifference(const ScreenState& a, const ScreenState& b) {
    if (a.mode != b.mode) return "text mode " + std::to_string(a.mode) + " / " + std::to_string(b.mode);
    for (std::size_t i = 0; i < a.cells.size(); ++i)
        if (!(a.cells[i] == b.cells[i]))
            return "cell " + std::to_string(i % ScreenColumns + 1) + "," + std::to_string(i / ScreenColumns + 1) +
                   ": " + std::to_string(a.cells[i].ch) + "/" + std::to_string(a.cells[i].attr) + " against " +
                   std::to_string(b.cells[i].ch) + "/" + std::to_string(b.cells[i].attr);
    // Reached once mode and cells match, without testing the rest, so two equal states get this
    // text too.
    return "cursor " + std::to_string(a.column) + "," + std::to_string(a.row) + " / " + std::to_string(b.column) +
           "," + std::to_string(b.row) + ", attr " + std::to_string(a.attr) + " / " + std::to_string(b.attr) +
           ", window " + std::to_string(a.top) + ".." + std::to_string(a.bottom) + " / " + std::to_string(b.top) +
           ".." + std::to_string(b.bottom);
}

void FreshScreen(uint16_t mode) {
    SetTextMode(mode);
    SetTextAttr(0x07);
    SetBellEnabled(true);
    SpeakerSilence();
    AnsiReset();
}
