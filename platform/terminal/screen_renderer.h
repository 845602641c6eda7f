// Draws the emulated text screen on a real terminal, as a function of the
// frame drawn last and the new one: it writes only the cells that changed,
// each as its CP437 glyph in UTF-8, with SGR colours and its own cursor
// moves, and rings the bell when the new frame's bell count moved. Rows
// whose generation is the same in both frames are not looked at. Nothing
// else reaches the terminal: the screen's cells cannot hold a control
// sequence.
//
// The first frame starts by resetting the colours and clearing the
// terminal's normal screen (not the alternate one), so the last frame stays
// visible after the end. A terminal smaller than the screen shows the top
// left part that fits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/terminal/screen_frame.h"

struct TerminalSize {
    int rows = 25;
    int columns = 80;
    bool operator==(const TerminalSize&) const = default;
};

// One SGR state. fg is an ANSI colour index 0..15, bg 0..7; -1 is the
// terminal's default.
struct TerminalPen {
    int8_t fg = -1;
    int8_t bg = -1;
    bool bold = false;
    bool underline = false;
    bool blink = false;
    bool reverse = false;
    bool operator==(const TerminalPen&) const = default;
};

// What the renderer knows of the real terminal besides the last frame: its
// size, whether it shows that frame, and its cursor and pen, each of which
// may be unknown rather than guessed.
struct TerminalState {
    bool active = false;
    bool monochrome = false;
    TerminalSize size;
    int screenRows = 0;         // the screen's rows the terminal was cleared for
    bool showsLast = false;     // its cells are the last frame's
    bool cursorKnown = false;
    int cursorRow = 1;
    int cursorColumn = 1;
    bool penKnown = false;
    TerminalPen pen;
};

// A terminal about to show its first frame. Monochrome turns attributes
// into bold, underline, blink and reverse the way a monochrome adapter
// shows them; otherwise 16 foreground colours, 8 backgrounds and blink.
void RendererStart(TerminalState& terminal, bool monochrome);
// Appends the bytes that bring the terminal from `last` to `next`; nothing
// when nothing changed. A new size or row count redraws all. `last` is the
// frame passed as `next` the time before (any frame after the start).
void RenderFrame(const ScreenFrame& last, const ScreenFrame& next, TerminalSize size, TerminalState& terminal,
                 std::string& out);
// The terminal may have missed part of what was written to it: forget what
// it shows, so that the next frame draws every cell, pen and cursor anew.
void RendererForget(TerminalState& terminal);
// What such a terminal is sent before that frame. A write cut short may
// leave it inside a glyph's UTF-8 bytes, which the space ends (a terminal
// may show U+FFFD for them; libvterm keeps waiting through a CAN), or
// inside an escape sequence, where the space is one more byte and CAN then
// ends it. The redraw covers whatever they printed.
inline constexpr std::string_view ResyncBytes = " \x18";
// After the last frame: colours reset, cursor shown on the line below what
// the frame holds. The terminal is inactive afterwards.
void RenderEnd(const ScreenFrame& last, TerminalState& terminal, std::string& out);
