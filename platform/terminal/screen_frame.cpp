/*
 * Refreshes a caller's frame in place from the text screen, using its stored row generations to
 * skip copies.
 */
#include "platform/terminal/screen_frame.h"

#include <algorithm>

void CaptureScreen(ScreenFrame& frame) {
    // A fresh frame's zeroed generations could equal an untouched row's, so a differing row count
    // copies everything.
    const bool whole = frame.rows != ScreenRows();
    frame.rows = ScreenRows();
    for (int r = 1; r <= frame.rows; ++r) {
        const uint64_t generation = RowGeneration(r);
        if (!whole && frame.rowGeneration[r - 1] == generation) continue;
        frame.rowGeneration[r - 1] = generation;
        const ScreenCell* row = RowAt(r);
        std::copy(row, row + ScreenColumns, frame.cells.begin() + (r - 1) * ScreenColumns);
    }
    // WhereY counts from the window's top: top 5 and WhereY 3 give row 7.
    frame.cursorRow = WindowTop() + WhereY() - 1;
    frame.cursorColumn = WhereX();
    frame.bells = BellsRung();
}
