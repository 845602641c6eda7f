// F9: the sysop names a file on the status bar and the caller is shown it
// through the caller console, mirrored on the node's screen.
#pragma once

#include <string>

void TypeFileToCaller();
bool TypingFile();
void ResetTypeFile();

struct TypeOutcome {
    bool stopped = false;  // Esc on the local keyboard
    int error = 0;         // errno of a failed open or read; 0 when none
};

// Shows the file as it is when it is ANSI (named .ans, or holding ESC in its
// first block), otherwise as text with every line end CR LF, from the start
// of a line. It goes in
// blocks, each sent before the next is read, so that Esc stops it within a
// block; the carrier and the caller's time are watched between blocks.
// A DOS end-of-file mark ends it.
TypeOutcome TypeFile(const std::string& path);
