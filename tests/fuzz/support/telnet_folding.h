// What a telnet receiver makes of data a sender encoded: a LF after a CR
// goes, and so does a NUL after a CR when the sender sent in binary
// (otherwise the sender's own NUL is the one that goes).
#pragma once

#include <cstdint>
#include <string>

inline std::string Folded(const std::string& data, bool binary) {
    std::string out;
    bool afterCr = false;
    for (const char c : data) {
        const auto b = uint8_t(c);
        if (afterCr && (b == '\n' || (binary && b == '\0'))) {
            afterCr = false;
            continue;
        }
        out += c;
        afterCr = b == '\r';
    }
    return out;
}
