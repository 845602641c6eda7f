// An invariant of a fuzz target. A failure is a finding: it says what
// failed and aborts, which libFuzzer saves as a crash input and the
// replay driver reports with the input's name.
#pragma once

#include <string>
#include <string_view>

[[noreturn]] void FuzzCheckFailed(const char* condition, const char* file, int line, const std::string& detail);

#define FUZZ_CHECK(condition) \
    do { \
        if (!(condition)) FuzzCheckFailed(#condition, __FILE__, __LINE__, {}); \
    } while (0)

#define FUZZ_CHECK_MSG(condition, detail) \
    do { \
        if (!(condition)) FuzzCheckFailed(#condition, __FILE__, __LINE__, (detail)); \
    } while (0)

// Bytes shown as C escapes, for the detail of a failed check.
std::string Escaped(std::string_view bytes);
