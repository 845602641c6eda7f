// Interim local console: plain lines on stdout.
#include "platform/local_console.h"

#include <unistd.h>

#include <string>

void LocalConsoleStart() {}

void LocalWrite(std::string_view text) {
    std::string out;
    for (char c : text)
        if (c != '\r' && c != '\a') out += c;
    if (!out.empty()) (void)!write(STDOUT_FILENO, out.data(), out.size());
}

void LocalWriteLn(std::string_view text) {
    LocalWrite(text);
    LocalWrite("\n");
}

void LocalFlush() {}
