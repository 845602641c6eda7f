// The node's own terminal: the emulated screen drawn on stdout when it is a
// terminal, a plain line log otherwise, and the keyboard in raw mode.
#pragma once

#include <string_view>

// Sets up the screen, the renderer and the keyboard; installs the handler
// that draws the last frame and restores the terminal at every end, and
// becomes the program's message sink and its before-wait hook (LocalFlush).
void LocalConsoleStart();

// Plain output for the sysop: no colour codes, no ANSI; a bell beeps.
void LocalWrite(std::string_view text);
void LocalWriteLn(std::string_view text);

// Draw what changed since the last frame. Runs before every wait.
void LocalFlush();
