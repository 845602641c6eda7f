/*
 * Replaces the C library's syslog functions with ones that format each message into a shared list,
 * which TakeSyslogLines hands over and leaves empty.
 */
#include "tests/fuzz/support/syslog_capture.h"

#include <syslog.h>

#include <cstdarg>
#include <cstdio>

namespace {

std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
}

}  // namespace

std::vector<std::string> TakeSyslogLines() {
    std::vector<std::string> taken;
    taken.swap(Lines());
    return taken;
}

namespace {

void Capture(const char* format, va_list args) {
    va_list again;
    // The first vsnprintf, which only measures, uses up args, so the second needs its own copy.
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    std::string text(std::size_t(length > 0 ? length : 0), '\0');
    // The extra byte is the string's own terminator, overwritten with another NUL. After a failed
    // measurement the text is empty and an empty line is kept.
    std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    Lines().push_back(std::move(text));
}

}  // namespace

// Found before the C library's: the program's calls land here, also
// through __syslog_chk, which syslog becomes under _FORTIFY_SOURCE.
extern "C" void openlog(const char*, int, int) {}
extern "C" void closelog() {}
extern "C" void syslog(int, const char* format, ...) {
    va_list args;
    va_start(args, format);
    Capture(format, args);
    va_end(args);
}
extern "C" void __syslog_chk(int, int, const char* format, ...) {
    va_list args;
    va_start(args, format);
    Capture(format, args);
    va_end(args);
}
