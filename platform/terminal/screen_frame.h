// One frame of the emulated screen, as a value the renderer compares with
// the frame it drew last: every row's cells and generation, the cursor and
// the count of bells rung.
#pragma once

#include <array>
#include <cstdint>

#include "platform/terminal/text_screen.h"

struct ScreenFrame {
    int rows = 0;  // 0: nothing captured yet
    std::array<ScreenCell, ScreenColumns * ScreenMaxRows> cells{};
    std::array<uint64_t, ScreenMaxRows> rowGeneration{};
    int cursorRow = 1;  // absolute, 1-based
    int cursorColumn = 1;
    uint64_t bells = 0;

    const ScreenCell& At(int column, int row) const { return cells[(row - 1) * ScreenColumns + (column - 1)]; }
};

// Brings `frame` up to the screen as it is now. Only the rows whose
// generation moved since `frame` was captured are copied.
void CaptureScreen(ScreenFrame& frame);
