// Draws the emulated text screen on a real terminal. It keeps the frame it
// drew last and writes only the cells that changed, each as its CP437
// glyph in UTF-8, with SGR colours and its own cursor moves. Nothing else
// reaches the terminal: the screen's cells cannot hold a control sequence.
//
// The frame starts by resetting the colours and clearing the terminal's
// normal screen (not the alternate one), so the last frame stays visible
// after the end. A terminal smaller than the screen shows the top left
// part that fits.
#pragma once

#include <string>

struct TerminalSize {
    int rows = 25;
    int columns = 80;
    bool operator==(const TerminalSize&) const = default;
};

// Monochrome turns attributes into bold, underline, blink and reverse the
// way a monochrome adapter shows them; otherwise 16 foreground colours,
// 8 backgrounds and blink.
void RendererStart(TerminalSize size, bool monochrome, std::string& out);
bool RendererActive();
// Appends the bytes that bring the terminal from the last frame to the
// screen as it is now; nothing when nothing changed. A new size redraws all.
void RenderFrame(TerminalSize size, std::string& out);
// The terminal may have missed part of what was written to it: forget what
// it shows, so that the next frame draws every cell, pen and cursor anew.
void RendererForget();
// After the last frame: colours reset, cursor shown on the line below what
// the screen holds. The renderer is inactive afterwards.
void RenderEnd(std::string& out);
