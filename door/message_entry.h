// Line-by-line message entry and the Abort/Continue/List/Save menu.
#pragma once

#include <cstdint>

// From the entry header to the end of the program (abort, save, or a stop).
[[noreturn]] void EnterMessage();

// The menu after an empty line, and the one after line 50 or a wrong key.
void EmptyLineMenu();
void OptionMenu();

[[noreturn]] void AbortMessage();
void ContinueMessage();
void ListMessage();

// Where C and L leave LineNo; the entry loop's step then adds one.
int16_t LineNoAfterContinue(int16_t lineNo);
int16_t LineNoAfterList(int16_t lineNo);
