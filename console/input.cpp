// Keys from the caller's line and the local keyboard, and the watchdogs
// that end the call: time used up, carrier lost, caller inactive. The wait
// sleeps in poll(2) until a key, the line, a signal or the nearest deadline
// wakes it, then runs every check again in the same order.
#include "console/input.h"

#include <algorithm>
#include <array>
#include <string>

#include "console/local_keys.h"
#include "console/caller_charset.h"
#include "console/line_wait.h"
#include "console/output.h"
#include "console/sysop_hooks.h"
#include "console/text_helpers.h"
#include "platform/process/clock.h"
#include "platform/process/wait.h"
#include "platform/terminal/keys.h"
#include "platform/terminal/local_console.h"
#include "platform/process/program_exit.h"
#include "platform/serial/serial_port.h"
#include "session/run_log.h"
#include "session/session_clock.h"
#include "session/session_exit.h"
#include "session/session_state.h"

namespace {

InputState input;

constexpr uint8_t CrByte = 13, LfByte = 10;


KeptKey TakeKeptKey() {
    const KeptKey first = input.keptKeys[0];
    std::copy(input.keptKeys.begin() + 1, input.keptKeys.begin() + input.keptCount, input.keptKeys.begin());
    --input.keptCount;
    return first;
}

struct ScanFold {
    uint8_t first, last;
    int add;
};
// Two-byte local keys folded into one byte by their scan code; codes outside
// these ranges come back unchanged.
constexpr std::array<ScanFold, 10> ScanFolds{{
    {15, 15, 128},    // Shift-Tab
    {16, 25, 128},    // Alt-Q .. Alt-P
    {30, 38, 128},    // Alt-A .. Alt-L
    {44, 50, 128},    // Alt-Z .. Alt-M
    {59, 68, 128},    // F1 .. F10
    {71, 73, 128},    // Home, Up, PgUp
    {75, 75, 128},    // Left
    {77, 77, 128},    // Right
    {79, 127, 128},   // End .. Alt-8
    {128, 140, 6},    // Alt-9 .. F11, F12 and their shifted forms
}};

uint8_t FoldScanCode(uint8_t scan) {
    for (const ScanFold& f : ScanFolds)
        if (scan >= f.first && scan <= f.last) return uint8_t(scan + f.add);
    return scan;
}

// Sleeps until something can change the outcome of a pass: a key, a byte
// from the line, room for pending output, a signal, or the nearest deadline.
void WaitForActivity(const TickTimer& inactivity) {
    int64_t timeout = TimerRemainingMillis(inactivity);
    const int keyboardTimeout = LocalKeys().timeoutMillis();
    if (keyboardTimeout >= 0) timeout = std::min<int64_t>(timeout, keyboardTimeout);
    // The start of a Zmodem header held back becomes the caller's text if
    // nothing follows it.
    const int heldTimeout = Session.LocalMode ? -1 : RemoteHoldMillis();
    if (heldTimeout >= 0) timeout = std::min<int64_t>(timeout, heldTimeout);
    const int lineHeld = Session.LocalMode ? -1 : LineHeldMillisLeft();
    if (lineHeld >= 0) timeout = std::min<int64_t>(timeout, lineHeld);

    // The line is looked at once. A read since this pass's carrier check may
    // have found it gone: the next pass ends the run, rather than a sleep
    // until the next deadline. A second look could find a hang-up that came
    // after the first and leave the line out of the wait, and the run asleep
    // until that deadline; watched, the line wakes the wait at its hang-up.
    const bool line = !Session.LocalMode && ComPort != nullptr;
    const bool hungUp = line && ComHungUp(ComPort);
    if (hungUp && Session.CarrierCheck) return;
    WaitSet set;
    set.Watch(LocalKeys().fd(), POLLIN);
    bool lineOutput = false;
    // A line that has hung up stays readable for ever; polling it would spin.
    if (line && !hungUp) {
        // Whatever output is still queued goes now; what the device cannot
        // take yet wakes the wait as soon as it can.
        ComPushOut(ComPort);
        lineOutput = ComOutputPending(ComPort);
        ComWatch(ComPort, set, lineOutput);
    }
    set.timeoutMillis = int(std::clamp<int64_t>(timeout, 0, 24 * 60 * 60 * 1000));

    Wait(set);
    if (lineOutput) ComPushOut(ComPort);
}

// The last text of the run: a line held by flow control gets a moment for
// it, not the run's end.
void TellCallerLast(std::string_view text) {
    FinalMessageToCaller();
    PrintLn(text);
}

}  // namespace

const InputState& Input = input;

void ResetInput() { input = InputState{}; }

void MarkKeyConsumed() { input.ExtendedKey = false; }

void MarkKeyRemote() { input.LastKeyRemote = true; }

uint8_t GetKey() {
    TickTimer inactivity;
    NewTimerSecs(inactivity, InactivitySeconds - WarningSeconds);
    bool warned = false;
    input.ExtendedKey = false;
    input.LastKeyRemote = true;

    // Tested on entry only: a caller sitting in one wait past the limit is
    // caught by the next call.
    StopIfTimeUsedUp();

    uint8_t key = 0;
    while (true) {
        StopIfCarrierLost();
        if (!Session.LocalMode) StopIfLineHeld();
        if (TimerExpired(inactivity)) {
            if (warned) StopWithExit("User got lame (fingers)... Hanging upp phone!", 98);
            InactivityWarning();
            NewTimerSecs(inactivity, WarningSeconds);
            warned = true;
        }
        const bool kept = input.keptCount > 0;
        if (kept || LocalKeys().keyPressed()) {
            bool toHotkeys = true;
            if (kept) {
                const KeptKey k = TakeKeptKey();
                key = k.key;
                input.ExtendedKey = k.extended;
                toHotkeys = k.viaHotkeys;
            } else {
                key = ReadLocalKey();
            }
            if (input.ExtendedKey && toHotkeys) {
                SysopHotkeyHook(key);
                if (key == 0) input.ExtendedKey = false;
            }
            if (key != 0)
                input.LastKeyRemote = false;
            else
                NewTimerSecs(inactivity, InactivitySeconds - WarningSeconds);
            warned = false;
        } else if (!Session.LocalMode && ComPort != nullptr && RemoteByteReady()) {
            key = ReadRemoteKey();
        }
        if (key != 0) return key;
        // More may already be waiting (a hotkey's second key, a burst from
        // the line); only an idle pass sleeps.
        if (input.keptCount > 0 || LocalKeys().keyPressed()) continue;
        if (!Session.LocalMode && ComPort != nullptr && RemoteByteReady()) continue;
        WaitForActivity(inactivity);
    }
}

void StopIfTimeUsedUp() {
    if (Session.TimeLimitActive && MinutesLeft() <= 0)
        StopWithExit("Times up 4 today... Hanging upp phone!", 97);
}

void StopIfCarrierLost() {
    if (Session.CarrierCheck && !Session.LocalMode && !ComCarrier(ComPort))
        StopWithError("No carrier or carrier lost...", 99);
}

uint8_t ReadLocalKey() {
    input.ExtendedKey = false;
    const uint8_t first = LocalKeys().readByte();
    if (first != 0) return first;
    const uint8_t scan = LocalKeys().readByte();
    input.ExtendedKey = true;
    return FoldScanCode(scan);
}

uint8_t ReadRemoteKey() {
    uint8_t byte = RemoteByte();
    if (ComError != 0) ForgetRemoteBytes();
    // A terminal's Enter may arrive as CR LF or CR NUL; the second byte is
    // part of the same key and is dropped (0 never ends a wait).
    const bool endsLine = input.remoteAfterCr && (byte == LfByte || byte == 0);
    input.remoteAfterCr = byte == CrByte;
    if (endsLine) byte = 0;
    return byte;
}

void InactivityWarning() {
    std::string time = WarningSeconds >= 60 ? IntToStrWidth(WarningSeconds / 60, 0) + " min. "
                                            : IntToStrWidth(WarningSeconds, 0) + " sec. ";
    if (time.size() > 10) time.resize(10);
    SaveCursor();
    Print("\x1b[1A\x1b[80DHit me! (Within " + time + "pleas...)\a");
    RestoreCursor();
}

void InputField(std::string& text, int maximum, bool clear) {
    const std::size_t limit = std::size_t(std::clamp(maximum, 0, int(MaxText)));
    if (clear) text.clear();
    if (text.size() > limit) text.resize(limit);
    if (!text.empty()) Print(text);
    uint8_t key = 0;
    while (true) {
        key = GetKey();
        if (key == EnterKey || key == EscKey) break;
        // Most terminals send DEL for their Backspace key.
        if (key == BackspaceKey || key == DelKey) {
            if (!text.empty()) {
                text.pop_back();
                Print("\b \b");
            }
        } else if (text.size() < limit) {
            text += char(key);
            Print(std::string_view(text).substr(text.size() - 1));
        }
    }
    input.InputAborted = key == EscKey;
    if (input.InputAborted) text.clear();
}

void InputLine(std::string& text, int maximum, bool clear) {
    InputField(text, maximum, clear);
    NewLine();
}

void KeepLocalKey(uint8_t key, bool extended, bool viaHotkeys) {
    if (key == 0) return;
    if (input.keptCount < KeptKeyLimit) {
        input.keptKeys[input.keptCount++] = KeptKey{key, extended, viaHotkeys};
        return;
    }
    // Full: a sysop key still finds room in place of the newest door key.
    if (!viaHotkeys) return;
    for (std::size_t i = input.keptCount; i-- > 0;)
        if (!input.keptKeys[i].viaHotkeys) {
            std::copy(input.keptKeys.begin() + i + 1, input.keptKeys.begin() + input.keptCount, input.keptKeys.begin() + i);
            input.keptKeys[input.keptCount - 1] = KeptKey{key, extended, viaHotkeys};
            return;
        }
}

void FlushInput() {
    // Typed-ahead keys go; a sysop's chat or file send still waits for its turn.
    std::size_t keep = 0;
    for (std::size_t i = 0; i < input.keptCount; ++i)
        if (input.keptKeys[i].viaHotkeys) input.keptKeys[keep++] = input.keptKeys[i];
    input.keptCount = keep;
    while (LocalKeys().keyPressed()) ReadLocalKey();
    if (!Session.LocalMode && ComPort != nullptr) ForgetRemoteBytes();
    input.remoteAfterCr = false;
}

void StopWithExit(std::string_view message, uint8_t code) {
    std::string text = "\r\n";
    text += message.substr(0, MaxText);
    text += '\a';
    ProgramStop({.code = code,
                 .callerText = text,
                 .tellCaller = TellCallerLast,
                 .sysopLines = {"Exit code: " + IntToStr(code)},
                 .log = StopLog::Stopped,
                 .reason = message,
                 .noteInRunLog = RunLogStop});
}
