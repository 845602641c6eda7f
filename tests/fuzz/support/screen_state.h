// The emulated screen as a value: every cell, the cursor, the attribute
// and the window, so two runs can be compared after the fact.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/terminal/text_screen.h"

struct ScreenState {
    uint16_t mode = 0;
    std::array<ScreenCell, ScreenColumns * ScreenMaxRows> cells{};
    int column = 0, row = 0, top = 0, bottom = 0;
    uint8_t attr = 0;
    bool operator==(const ScreenState&) const = default;
};

ScreenState CaptureScreenState();
// Where two states differ first, for a failed check.
std::string ScreenDifference(const ScreenState& a, const ScreenState& b);
// The screen and the interpreter as the program starts them, in a mode.
void FreshScreen(uint16_t mode);
