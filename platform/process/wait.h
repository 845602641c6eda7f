// The console's one way to wait: poll(2) over the local keyboard, the
// caller's line and the signal wake-up, with the nearest deadline as the
// timeout. Tests replace the wait and the keyboard to drive time and keys.
#pragma once

#include <cstdint>

struct InputWaitSet {
    int keyboardFd = -1;       // readable: a local key; -1 none
    int lineFd = -1;           // readable: a byte from the caller; -1 none
    bool lineOutput = false;   // also wake when the line takes more output
    int timeoutMillis = -1;    // -1: no deadline
};

// Returns when a descriptor is ready, a signal waits to be serviced, or the
// timeout has passed. It does not read anything itself.
void WaitForInput(const InputWaitSet& set);

using InputWaitFunction = void (*)(const InputWaitSet& set);
void OverrideInputWait(InputWaitFunction wait);  // nullptr: the real poll

// The local keyboard as the console reads it.
struct LocalKeySource {
    bool (*keyPressed)();
    uint8_t (*readByte)();
    int (*fd)();
    int (*timeoutMillis)();
};
const LocalKeySource& LocalKeys();
void OverrideLocalKeys(const LocalKeySource* source);  // nullptr: the real keyboard
