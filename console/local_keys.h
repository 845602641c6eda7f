// The local keyboard as the caller console reads it. Tests put a stand-in
// keyboard here.
#pragma once

#include <cstdint>

struct LocalKeySource {
    bool (*keyPressed)();
    uint8_t (*readByte)();
    int (*fd)();
    int (*timeoutMillis)();
};

const LocalKeySource& LocalKeys();
void OverrideLocalKeys(const LocalKeySource* source);  // nullptr: the real keyboard
