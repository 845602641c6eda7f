// Alt-S: the sysop names a file on the status bar and it goes to the
// caller by Zmodem, through lrzsz's sz on the caller's line.
#pragma once

#include <optional>
#include <string>
#include <string_view>

void SendFileToCaller();
// A file the sysop names on the bar (Alt-S, F9), the path as typed: empty
// when it is a regular file the door can read, else the bar's line saying
// what it is ("A directory, not a regular file: /srv/bbs") or why it
// cannot be read ("No such file or directory: ...").
std::string BarFileFault(const std::string& path);
// Where sz was looked for and what was found: PATH first, then the
// system's default path (confstr _CS_PATH), which a service started
// without PATH (inetd) still has.
struct SzSearch {
    std::optional<std::string> program;
    std::string lookedIn;  // "PATH (unset), then /bin:/usr/bin"
};
SzSearch FindSzProgram();
// Runs sz for the file with the line's descriptors as its standard input
// and output; returns its exit status (or -1 when it could not run or was
// stopped). Esc at the local keyboard stops it, and the receiver is sent a
// Zmodem cancel.
int RunSz(const std::string& sz, const std::string& file, int inFd, int outFd);
