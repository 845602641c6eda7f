// Interim sysop console: no status bar, no hotkeys yet.
#include "platform/sysop_console.h"

std::string DoorTitle;

void SysopConsoleStart() {}
void SysopHotkey(uint8_t&) {}
bool StatusBarShowsMinutes() { return false; }
void StatusBarShowMinutes(int) {}
