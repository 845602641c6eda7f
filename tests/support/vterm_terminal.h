// The node's terminal as an independent emulator: what the renderer
// writes (UTF-8) fed to libvterm, read back cell by cell, to check the
// renderer against a terminal that shares none of its code.
#pragma once

#include <vterm.h>

#include <cstdint>
#include <string>

#include "platform/terminal/screen_renderer.h"

class VtermTerminal {
public:
    explicit VtermTerminal(TerminalSize size);
    ~VtermTerminal();
    VtermTerminal(const VtermTerminal&) = delete;
    VtermTerminal& operator=(const VtermTerminal&) = delete;

    void Resize(TerminalSize size);
    void Write(const std::string& bytes);
    VTermScreenCell Cell(int row, int column) const;  // 1-based
    VTermPos Cursor() const;                          // 0-based, as libvterm has it
    const TerminalSize& size() const { return size_; }

private:
    TerminalSize size_;
    VTerm* vt_;
    VTermScreen* screen_;
};

// The palette index of a cell's colour; -1 for a colour given as RGB.
int ColourIndex(const VTermColor& colour);

// The cell shows the PC attribute's colours, or on a monochrome adapter
// its bold, reverse and underline (black on black shows nothing there, so
// nothing of it is looked at). Glyph and blink are the caller's to check.
bool ShowsAttribute(const VTermScreenCell& cell, uint8_t attr, bool monochrome);
