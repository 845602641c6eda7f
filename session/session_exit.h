// How a session ends: the fatal stop, and the exit path that hands the line
// and the drop file back to the BBS.
#pragma once

#include <cstdint>
#include <string_view>

// The message and "Error code: n" for the sysop; a set-up fault's detail
// (the device, the reason, the setting) follows on a line of its own.
[[noreturn]] void StopWithError(std::string_view message, uint8_t code, std::string_view detail = {});
void SessionExit();
void CloseCallerPort();

// The last step of SessionStart: SessionExit runs first at every end from
// now on, and a hang-up signal ends the run like a lost carrier.
void InstallSessionExit();
