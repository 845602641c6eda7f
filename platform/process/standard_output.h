// Programs whose standard output is their answer (--help, --version,
// --check, tollnote-msgbase) must not report success when the answer was
// lost: a full disk, a closed pipe, a file system gone read-only.
#pragma once

#include <string>
#include <string_view>

// Flushes and closes standard output. True when everything written to it
// reached the file; otherwise `error` is the reason ("No space left on
// device"). A standard output that was closed before anything was written
// counts as fine, as it does for the coreutils.
bool CloseStandardOutput(std::string& error);

// Closes standard output (the last thing a program does with it) and
// returns `code`; when its writes failed,
// "program: write error: reason" goes to standard error and the result is 1.
int StandardOutputExitCode(std::string_view program, int code);
