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

// Found before the C library's: the program's calls land here.
extern "C" void openlog(const char*, int, int) {}
extern "C" void closelog() {}
extern "C" void syslog(int, const char* format, ...) {
    char text[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    Lines().emplace_back(text);
}
