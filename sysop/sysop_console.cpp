// The sysop's hotkeys: GetKey hands every two-byte local key here first.
// A key the console takes is acted on and becomes 0; every other key goes
// back to the door unchanged.
#include "sysop/sysop_console.h"

#include <algorithm>
#include <string>

#include "console/input.h"
#include "console/output.h"
#include "platform/process/clock.h"
#include "platform/terminal/local_console.h"
#include "platform/terminal/local_keyboard.h"
#include "platform/process/program_exit.h"
#include "platform/process/wait.h"
#include "platform/serial/serial_port.h"
#include "sysop/sysop_chat.h"
#include "sysop/sysop_keys.h"
#include "sysop/sysop_output.h"
#include "sysop/sysop_send_file.h"
#include "sysop/sysop_status_bar.h"
#include "sysop/sysop_type_file.h"
#include "platform/terminal/text_screen.h"
#include "session/run_log.h"
#include "session/session_exit.h"
#include "session/session_clock.h"
#include "session/session_state.h"

std::string DoorTitle;

namespace {

constexpr int AccessStep = 5;
constexpr int GarbageBytes = 48;

// Shows the caller's page after a change to a field on it, if the bar is up.
void ShowCallerPage() {
    if (BarShown()) ShowBar(BarPage::Caller);
}

void AddMinutes(int delta) {
    Session.TimeLimitMinutes = int16_t(std::clamp(Session.TimeLimitMinutes + delta, -32768, 32767));
    if (!BarShown()) return;
    if (!BarPageHasMinutes(CurrentBarPage())) ShowBar(BarPage::Caller);
    else RedrawBar();
}

// The level stays within its word: no step wraps a low level round to the top.
void AddAccess(int delta) {
    Drop.AccessLevel.set(uint16_t(std::clamp(Drop.AccessLevel.get() + delta, 0, 65535)));
    ShowCallerPage();
}

void Toggle(uint8_t& flag) {
    flag = flag ? 0 : 1;
    ShowCallerPage();
}

[[noreturn]] void HangUp() {
    // The close at exit then drops DTR, and the modem hangs up.
    if (ComPort != nullptr) ComSetOption(ComPort, ComOption::DropOnClose);
    ProgramStop({.code = 96,
                 .sysopLines = {"", "Sysop hung up on the caller.", "Exit code: 96"},
                 .log = StopLog::Stopped,
                 .reason = "Sysop hung up on the caller.",
                 .noteInRunLog = RunLogStop});
}

[[noreturn]] void ThrowOut() {
    StopWithExit(SysopNaming() + " has thrown you out of the door!", 1);
}

// Line noise: printable bytes and CP437 blocks, never a control byte that
// could leave the caller's terminal in an odd state.
void SendGarbage() {
    uint32_t seed = uint32_t(MonotonicMillis()) * 2654435761u + 1;
    std::string noise;
    for (int i = 0; i < GarbageBytes; ++i) {
        seed = seed * 1103515245u + 12345u;
        const uint32_t pick = (seed >> 16) % (94 + 48);
        noise += char(pick < 94 ? 33 + pick : 0xB0 + (pick - 94));
    }
    ShowRaw(noise);
}

void ToggleBell() {
    SetBellEnabled(!BellEnabled());
    BarNotice(BellEnabled() ? "Local bell on" : "Local bell off");
}

// Shift-Home goes up through 25, 43 and 50 rows, Shift-End down; the
// colour or monochrome base of the mode stays.
void StepTextMode(int step) {
    constexpr uint16_t RowBits[] = {0, 0x100, 0x200};
    const uint16_t mode = TextMode();
    const int now = (mode & 0x200) ? 2 : (mode & 0x100) ? 1 : 0;
    const int next = (now + step + 3) % 3;
    const DoorScreenCopy door = SaveDoorScreen();
    SetTextMode(uint16_t((mode & 0xFF) | RowBits[next]));
    if (BarShown()) SetWindow(BarRows + 1, ScreenRows());
    RestoreDoorScreen(door, false);
    RedrawBar();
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
    if (key >= F1 && key < F1 + BarPageCount) {
        ShowBar(BarPage(key - F1 + 1));
        return;
    }
    switch (key) {
    case F9: TypeFileToCaller(); break;
    case F10:
        if (BarShown()) HideBar();
        else ShowBar(CurrentBarPage());
        break;
    case AltC: RunChat(); break;
    case AltG: SendGarbage(); break;
    case AltH: HangUp();
    case AltT: ThrowOut();
    case AltQ: ToggleBell(); break;
    case AltS: SendFileToCaller(); break;
    case AltZ: ClearScreen(); break;
    case Up: AddMinutes(1); break;
    case Down: AddMinutes(-1); break;
    case PgUp: AddMinutes(5); break;
    case PgDn: AddMinutes(-5); break;
    case Left: AddAccess(-AccessStep); break;
    case Right: AddAccess(AccessStep); break;
    case Ins: Toggle(Drop.VipFlag); break;
    case Del: Toggle(Drop.KillFlag); break;
    case Home: StepTextMode(1); break;
    case End: StepTextMode(-1); break;
    default: break;  // F8: no job of its own
    }
}

void SysopConsoleStart() { ShowBar(BarPage::Caller); }

void ResetSysopConsole() {
    ResetBar();
    ResetChat();
    ResetTypeFile();
    DoorTitle.clear();
}

void SysopHotkey(uint8_t& key) {
    // A line typed on the bar takes every key; in a chat, Alt-C goes back
    // to the chat, which ends on it.
    if (BarPromptActive()) return;
    if (ChatActive() && key == SysopKeys::AltC) return;
    if (!SysopConsumesKey(key, LocalShiftHeld())) return;
    const uint8_t taken = key;
    key = 0;
    MarkKeyConsumed();
    SysopAction(taken);
    // A chat, a prompt or a typed file waits for keys of its own; the wait
    // that handed this key over goes on as before it, with no key yet.
    MarkKeyRemote();
}

HeldLineKey SysopHotkeyWhileLineHeld(uint8_t key) {
    using namespace SysopKeys;
    if (BarPromptActive()) return HeldLineKey::DoorKey;  // the prompt takes every key
    if (ChatActive() && key == AltC) return HeldLineKey::DoorKey;
    if (!SysopConsumesKey(key, LocalShiftHeld())) return HeldLineKey::DoorKey;
    switch (key) {
    case AltC: case AltS: case AltG: case AltZ: case F9: return HeldLineKey::Later;
    default: SysopAction(key); return HeldLineKey::Taken;
    }
}

bool StatusBarShowsMinutes() { return BarShown() && BarPageHasMinutes(CurrentBarPage()); }

namespace {

// Waking a little after the minute has turned keeps the field from seeing
// the old minute and arming a zero-length wait.
constexpr int MinuteMarginMillis = 20;

struct MinutesField {
    int16_t shown = 0;  // what the duty last put in the field
};
MinutesField minutesField;

bool MinutesFieldFollowsClock() { return Session.TimeLimitActive && StatusBarShowsMinutes(); }

DutyWake MinutesFieldWake() {
    if (!MinutesFieldFollowsClock()) return {};
    return DutyWake{-1, 0, int(std::clamp<int64_t>(MillisToNextMinute() + MinuteMarginMillis, 0, 61000))};
}

void MinutesFieldRun(short) {
    if (!MinutesFieldFollowsClock()) return;
    const int16_t now = MinutesLeft();
    if (now == minutesField.shown) return;
    minutesField.shown = now;
    StatusBarShowMinutes(now);
}

}  // namespace

void InstallMinutesFieldDuty() {
    (void)AddWaitDuty(WaitDuty{MinutesFieldWake, MinutesFieldRun, DutyServes::WaitsThatDraw});
}

void StatusBarShowMinutes(int minutes) {
    // Chat time is free: the minute the clock just took goes back first.
    if (ChatActive()) {
        RefundChatMinutes();
        minutes = MinutesLeft();
    }
    if (!StatusBarShowsMinutes()) return;
    const uint8_t attr = uint8_t((Session.StatusBackground & 7) << 4 | (Session.StatusHighlightColour & 15));
    PutTextAt(MinutesColumn, 1, MinutesFieldText(true, minutes), attr);
}
