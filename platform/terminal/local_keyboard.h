// The node's keyboard in the BIOS form: a plain byte, or 0 followed by the
// PC scan code for a two-byte key. The node's terminal is read in raw mode
// and its key sequences decoded; without a terminal on stdin there is no
// keyboard.
#pragma once

#include <cstdint>

bool LocalKeyPressed();        // a byte is ready (decodes what has arrived)
uint8_t LocalReadByte();       // next byte; call only after LocalKeyPressed
bool LocalShiftHeld();         // Shift was part of the key last read
int LocalKeyboardFd();         // for poll; -1 when there is no keyboard
int LocalKeyboardTimeoutMillis();  // a partial sequence waits this long; -1 none

// Raw mode on while the program runs; the settings found are put back by
// LocalKeyboardRestore (the local console's end-of-program handler).
void LocalKeyboardStart(int fd);  // the node's terminal (stdin); -1: no keyboard
void LocalKeyboardRestore();
