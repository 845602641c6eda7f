// Key and line input with the time, carrier and inactivity watchdogs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "console/sysop_hooks.h"

inline constexpr int InactivitySeconds = 300;
inline constexpr int WarningSeconds = 120;

// A local key read while output waited for a held line, for the next key
// wait: a key of the door's, or (viaHotkeys) a sysop key whose action
// needs the line, handed to the hotkey handler then.
struct KeptKey {
    uint8_t key;
    bool extended;
    bool viaHotkeys;
};
inline constexpr std::size_t KeptKeyLimit = 64;

// The key input's state for the run, written only by this module; others
// read it through `Input` and ask for the two changes the sysop console
// makes (MarkKeyConsumed, MarkKeyRemote).
struct InputState {
    bool ExtendedKey = false;    // the last local key read was a two-byte key
    bool LastKeyRemote = false;  // the key GetKey returned came from the line
    bool InputAborted = false;   // the last InputField ended with Esc
    // The previous byte from the line was a CR, so a LF or NUL now
    // completes that line end.
    bool remoteAfterCr = false;
    // Local keys read while output waited for a held line, for the next
    // key waits, oldest first. A full store takes no more of the door's keys.
    std::array<KeptKey, KeptKeyLimit> keptKeys{};
    std::size_t keptCount = 0;
};
extern const InputState& Input;
// Back to the state of a program that has read no key (tests, fuzz targets).
void ResetInput();

// The sysop console's hotkey handler took the key: it is no two-byte key
// any more. And: the wait that handed it over goes on as if no local key
// had come yet.
void MarkKeyConsumed();
void MarkKeyRemote();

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

// Keeps a key read while output waited for a held line (see KeptKey).
void KeepLocalKey(uint8_t key, bool extended, bool viaHotkeys);

