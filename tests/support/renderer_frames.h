// The local console's side of the renderer, for the tests that drive it
// the same way: the frame the terminal shows and the one captured next, in
// turn, and what is known of the terminal.
#pragma once

#include <array>
#include <string>

#include "platform/terminal/screen_frame.h"
#include "platform/terminal/screen_renderer.h"
#include "platform/terminal/text_screen.h"

struct RendererFrames {
    TerminalState terminal;
    std::array<ScreenFrame, 2> frames{};
    int shown = 0;

    // A terminal that has shown nothing yet; bells rung before now (by
    // earlier tests or runs) are not its.
    void Reset() {
        terminal = TerminalState{};
        frames = {};
        shown = 0;
        for (ScreenFrame& frame : frames) frame.bells = BellsRung();
    }
    void Start(bool monochrome) { RendererStart(terminal, monochrome); }
    // The screen as it is now, drawn over the frame drawn last.
    void Frame(TerminalSize size, std::string& out) {
        ScreenFrame& next = frames[1 - shown];
        CaptureScreen(next);
        RenderFrame(frames[shown], next, size, terminal, out);
        shown = 1 - shown;
    }
    void End(std::string& out) { RenderEnd(frames[shown], terminal, out); }
};
