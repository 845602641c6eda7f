// The run time's I/O error numbers, which are also the exit codes of an
// I/O failure that nothing handles, and their names for the sysop.
#pragma once

#include <string>
#include <string_view>

namespace IoError {
inline constexpr int None = 0, FileNotFound = 2, PathNotFound = 3, AccessDenied = 5,
                     ReadShort = 100, WriteFailed = 101, NotOpen = 103;
}

std::string_view IoErrorName(int code);  // "disk read error" for 100; "I/O failure" if unknown
// The sysop's line for such an error: "I/O error 100 (disk read error): what".
std::string IoErrorText(int code, std::string_view what);
// An I/O failure that nothing handles: the line for the sysop, then the end
// with the error number as exit code.
[[noreturn]] void RunTimeError(int code, std::string_view what);
