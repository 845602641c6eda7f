/*
 * Turns an I/O error number into a name, a full line of text, and finally a program stop that
 * carries both.
 */
#include "platform/files/io_errors.h"

#include <array>

#include "platform/process/program_exit.h"

namespace {

struct IoErrorEntry {
    int code;
    std::string_view name;
};

// The size must equal the number of rows: a spare entry would have code 0 and an empty name, and
// would then answer for code 0.
constexpr std::array<IoErrorEntry, 6> IoErrorNames{{
    {IoError::FileNotFound, "file not found"},
    {IoError::PathNotFound, "path not found"},
    {IoError::AccessDenied, "access denied"},
    {IoError::ReadShort, "disk read error"},
    {IoError::WriteFailed, "disk write error"},
    {IoError::NotOpen, "file not open"},
}};

}  // namespace

std::string_view IoErrorName(int code) {
    for (const IoErrorEntry& e : IoErrorNames)
        if (e.code == code) return e.name;
    return "I/O failure";
}

std::string IoErrorText(int code, std::string_view what) {
    return "I/O error " + std::to_string(code) + " (" + std::string(IoErrorName(code)) + "): " +
           std::string(what);
}

void RunTimeError(int code, std::string_view what) {
    const std::string text = IoErrorText(code, what);
    // ProgramStop must not return, since this function is declared [[noreturn]].
    ProgramStop({.code = code, .sysopLines = {text}, .reason = text});
}
