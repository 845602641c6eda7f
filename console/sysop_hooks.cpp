/*
 * Keeps one copy of the installed callbacks; with no handler set, a local key passes unchanged and
 * counts as the door's.
 */
#include "console/sysop_hooks.h"

namespace {

SysopHooks installed;

}  // namespace

void InstallSysopHooks(const SysopHooks& hooks) { installed = hooks; }

void SysopHotkeyHook(uint8_t& key) {
    if (installed.hotkey) installed.hotkey(key);
}

HeldLineKey SysopHeldLineHotkeyHook(uint8_t key) {
    return installed.heldLineHotkey ? installed.heldLineHotkey(key) : HeldLineKey::DoorKey;
}

