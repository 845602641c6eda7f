// Reading what a non-blocking descriptor holds, shared by the harness's
// pty and pipe readers.
#pragma once

#include <string>

// Appends everything readable now to `into`. False once the descriptor is
// at its end (EOF, or EIO on a pty whose other side is closed).
bool ReadWaiting(int fd, std::string& into);
