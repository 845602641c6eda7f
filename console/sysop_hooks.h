// How the caller console reaches the sysop console above it without
// knowing it: the program's start installs these, the way a lower layer of
// a terminal library is handed callbacks by the one above.
#pragma once

#include <cstdint>

// What the sysop console did with a key pressed while output waits for a
// held line: acted on it, or left it for the next key wait (a key whose
// action sends to the caller, to be handed to `hotkey` then; or a key of
// the door's).
enum class HeldLineKey : uint8_t { Taken, Later, DoorKey };

struct SysopHooks {
    // GetKey hands every two-byte local key here first; the handler sets
    // the key to 0 when it took it. May end the program.
    void (*hotkey)(uint8_t& key) = nullptr;
    // While output waits for the caller's line: acts on the keys that need
    // no line (hang-up, throw-out, minutes, pages, ...). May end the program.
    HeldLineKey (*heldLineHotkey)(uint8_t key) = nullptr;
};

void InstallSysopHooks(const SysopHooks& hooks);

// The console's calls through the hooks; without a sysop console, nothing.
void SysopHotkeyHook(uint8_t& key);
HeldLineKey SysopHeldLineHotkeyHook(uint8_t key);
