// Key and line input with the time, carrier and inactivity watchdogs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

inline constexpr int InactivitySeconds = 300;
inline constexpr int WarningSeconds = 120;

extern bool ExtendedKey;
extern bool LastKeyRemote;
extern bool InputAborted;

uint8_t GetKey();
void InputField(std::string& text, int maximum, bool clear);
void InputLine(std::string& text, int maximum, bool clear);
void FlushInput();
uint8_t ReadLocalKey();
uint8_t ReadRemoteKey();
void InactivityWarning();
[[noreturn]] void StopWithExit(std::string_view message, uint8_t code);
// GetKey's watchdog stops, for other long jobs that must keep them: the
// time limit used up (97) and the carrier lost (99).
void StopIfTimeUsedUp();
void StopIfCarrierLost();

// A local key read while output waited for a held line, for the next key
// wait: a key of the door's, or (viaHotkeys) a sysop key whose action
// needs the line, handed to the hotkey handler then.
void KeepLocalKey(uint8_t key, bool extended, bool viaHotkeys);

