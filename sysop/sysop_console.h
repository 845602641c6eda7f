// The sysop console: status bar, its pages and the hotkeys GetKey hands over.
#pragma once

#include <cstdint>
#include <string>

#include "console/sysop_hooks.h"

extern std::string DoorTitle;   // About page's first line; "^" toggles the highlight

void SysopConsoleStart();
// The bar, the chat, the typed file and the title back to a program that
// has shown nothing (tests, fuzz targets).
void ResetSysopConsole();
// Acts on a two-byte local key (already folded) and sets it to 0, or
// leaves it unchanged. May end the program (1 throw-out, 96 hang-up).
void SysopHotkey(uint8_t& key);
// The same while output waits for a held line: keys whose action sends to
// the caller (chat, file send, type file, garbage, clear screen) wait for the next key
// wait; the others act at once.
HeldLineKey SysopHotkeyWhileLineHeld(uint8_t key);
bool StatusBarShowsMinutes();
void StatusBarShowMinutes(int minutes);
// The minutes field follows the clock in every wait that draws: the wait
// wakes just after the minute turns while the field is in view.
void InstallMinutesFieldDuty();

// True for exactly the keys the console consumes: F1..F10, Alt-C/G/H/Q/S/T/Z,
// and the cursor block with Shift held. Everything else goes to the door.
bool SysopConsumesKey(uint8_t key, bool shiftHeld);

// Acts on a consumed key (the Shift decision already made). May end the
// program: 1 for a throw-out, 96 for a hang-up.
void SysopAction(uint8_t key);
