// The sysop's hotkeys: GetKey hands every two-byte local key here first.
// A key the console takes is acted on and becomes 0; every other key goes
// back to the door unchanged.
#include "platform/sysop_console.h"

#include <algorithm>
#include <string>

#include "console/input.h"
#include "platform/local_console.h"
#include "platform/local_keyboard.h"
#include "platform/program_exit.h"
#include "platform/serial_port.h"
#include "platform/sysop_keys.h"
#include "session/session_exit.h"
#include "session/session_state.h"

std::string DoorTitle;

namespace {

void AddMinutes(int delta) {
    Session.TimeLimitMinutes = int16_t(std::clamp(Session.TimeLimitMinutes + delta, -32768, 32767));
    if (Session.TimeLimitActive && StatusBarShowsMinutes()) StatusBarShowMinutes(MinutesLeft());
}

[[noreturn]] void HangUp() {
    // The close at exit then drops DTR, and the modem hangs up.
    if (ComPort != nullptr) ComSetOption(ComPort, ComOption::DropOnClose);
    LocalWriteLn("");
    LocalWriteLn("Sysop hung up on the caller.");
    LocalWriteLn("Exit code: 96");
    ProgramExit(96);
}

[[noreturn]] void ThrowOut() {
    const std::string sysop = Node.SysopName.str();
    const std::string who = sysop.empty() ? "The sysop" : "Sysop " + sysop;
    StopWithExit(who + " has thrown you out of the door!", 1);
}

}  // namespace

bool SysopConsumesKey(uint8_t key, bool shiftHeld) {
    using namespace SysopKeys;
    if (key >= F1 && key <= F10) return true;
    switch (key) {
    case AltC: case AltG: case AltH: case AltQ: case AltS: case AltT: case AltZ:
        return true;
    case Home: case Up: case PgUp: case Left: case Right: case End: case Down: case PgDn:
    case Ins: case Del:
        return shiftHeld;
    default:
        return false;
    }
}

void SysopAction(uint8_t key) {
    using namespace SysopKeys;
    switch (key) {
    case AltH: HangUp();
    case AltT: ThrowOut();
    case Up: AddMinutes(1); break;
    case Down: AddMinutes(-1); break;
    case PgUp: AddMinutes(5); break;
    case PgDn: AddMinutes(-5); break;
    default: break;
    }
}

void SysopConsoleStart() {}

void SysopHotkey(uint8_t& key) {
    if (!SysopConsumesKey(key, LocalShiftHeld())) return;
    const uint8_t taken = key;
    key = 0;
    ExtendedKey = false;
    SysopAction(taken);
}

bool StatusBarShowsMinutes() { return false; }
void StatusBarShowMinutes(int) {}
