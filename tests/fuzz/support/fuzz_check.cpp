/*
 * Reports a failed fuzz invariant on stderr and aborts, and turns raw bytes into printable ASCII
 * for such reports.
 */
#include "tests/fuzz/support/fuzz_check.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

void FuzzCheckFailed(const char* condition, const char* file, int line, const std::string& detail) {
    std::fprintf(stderr, "\nInvariant failed at %s:%d: %s\n", file, line, condition);
    if (!detail.empty()) std::fprintf(stderr, "  %s\n", detail.c_str());
    std::fflush(stderr);
    // Raises SIGABRT, which the replay driver catches to name the input.
    std::abort();
}

std::string Escaped(std::string_view bytes) {
    std::string out;
    char hex[8];
    for (const char c : bytes) {
        // Where char is signed, 0x9b would otherwise sign-extend and print as ffffff9b,
        // overrunning hex's room.
        const auto b = static_cast<unsigned char>(c);
        // A backslash becomes \x5c, so it can't pass for an escape's start.
        if (b >= 0x20 && b < 0x7f && b != '\\') {
            out += c;
        } else {
            std::snprintf(hex, sizeof hex, "\\x%02x", b);
            out += hex;
        }
    }
    return out;
}
