// Alt-S: the sysop names a file on the status bar and it goes to the
// caller by Zmodem, through lrzsz's sz on the caller's line.
#pragma once

#include <optional>
#include <string>
#include <string_view>

void SendFileToCaller();
// The sz program found along PATH, or nothing.
std::optional<std::string> FindSzProgram();
// Runs sz for the file with the line's descriptors as its standard input
// and output; returns its exit status (or -1 when it could not run). Esc
// at the local keyboard stops it.
int RunSz(const std::string& sz, const std::string& file, int inFd, int outFd);
