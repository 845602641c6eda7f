// The node's own terminal: the emulated screen drawn on stdout when it is a
// terminal, a plain line log otherwise, and the keyboard in raw mode. The
// terminal named by $TOLLNOTE_CONSOLE takes the place of stdin and stdout.
#pragma once

#include <cstdint>
#include <string_view>

struct LocalConsoleSetup {
    // The caller's line is (or may be) standard input and output: they are
    // then never the node's keyboard, screen or log.
    bool standardIoIsCaller = false;
};

// Sets up the screen, the renderer and the keyboard; installs the handler
// that draws the last frame and restores the terminal at every end, and
// becomes the program's message sink and its before-wait hook (LocalFlush).
void LocalConsoleStart(const LocalConsoleSetup& setup = {});

// Plain output for the sysop: no colour codes, no ANSI; a bell beeps.
void LocalWrite(std::string_view text);
void LocalWriteLn(std::string_view text);

// At the end of the session: draws the last frame and leaves it on the
// terminal, then puts the screen's text mode and attribute back. Nothing
// written afterwards is drawn.
void LocalConsoleRestoreMode(uint16_t mode, uint8_t attr);

// Draw what changed since the last frame. Runs before every wait.
void LocalFlush();
