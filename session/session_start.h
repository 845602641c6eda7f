#pragma once

#include <string>

void SessionStart();
void OpenCallerPort();
// PCEXPRESS with its closing backslash, cut as the session keeps it; empty
// when the variable is not set or empty.
std::string HomeDirFromEnvironment();
// Where the device of port index 0..7 comes from: "COM1 from C:\PCE\PCEDOOR.DA1,
// TOLLNOTE_COM1=/dev/ttyUSB0" (or the /dev/ttyS default when it is not set).
std::string PortSettingText(int index);
