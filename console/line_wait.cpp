#include "console/line_wait.h"

#include <algorithm>
#include <string>

#include "console/carrier_watchdog.h"
#include "console/input.h"
#include "console/local_keys.h"
#include "console/sysop_hooks.h"
#include "platform/process/clock.h"
#include "platform/process/wait.h"
#include "platform/serial/serial_port.h"
#include "session/session_clock.h"
#include "session/session_exit.h"
#include "session/session_state.h"

namespace {

// How long one wait for room lasts before the watchdogs look again; room,
// a key, a hang-up, a carrier change or a signal wake it sooner.
constexpr int RoomWaitMillis = 500;

struct LineWait {
    bool waiting = false;      // output waits for the line: the held clock runs
    uint64_t sent = 0;         // the device's count when the clock last started
    TickTimer held;            // LineHeldSeconds since the line last took a byte
    bool finalMessage = false;
    TickTimer giveUp;          // the final message's limit
    bool abandoned = false;
    bool keysLeft = false;     // a sysop action reads the local keyboard itself
};

LineWait state;

void StartHeldClock() {
    state.waiting = true;
    state.sent = ComBytesSent(ComPort);
    NewTimerSecs(state.held, LineHeldSeconds);
}

// The clock runs while bytes wait to go to the caller and starts again
// only when the line takes one: a new text queued, or a key the caller
// sends, leaves it running.
void FollowTheLine() {
    if (!ComOutputPending(ComPort)) {
        state.waiting = false;
        return;
    }
    if (!state.waiting || ComBytesSent(ComPort) != state.sent) StartHeldClock();
}

// Nothing more goes to the caller: what is queued is dropped with it.
void Abandon() {
    state.abandoned = true;
    ComDiscardOutput(ComPort);
}

[[noreturn]] void LineHeldStop() {
    Abandon();
    StopWithError("Caller's line held: no output taken for " + std::to_string(LineHeldSeconds) + " seconds...", 99);
}

int TimeoutMillis() {
    int64_t timeout = RoomWaitMillis;
    if (state.finalMessage) return int(std::min<int64_t>(timeout, TimerRemainingMillis(state.giveUp)));
    timeout = std::min<int64_t>(timeout, TimerRemainingMillis(state.held));
    const int keyboard = LocalKeys().timeoutMillis();
    if (keyboard >= 0) timeout = std::min<int64_t>(timeout, keyboard);
    return int(std::max<int64_t>(timeout, 0));
}

// The sysop's keys while the line is held: those that need no line act at
// once; the rest wait for the next key wait, in the order typed.
void ServeSysopKeys() {
    while (LocalKeys().keyPressed()) {
        const uint8_t key = ReadLocalKey();
        if (!Input.ExtendedKey) {
            KeepLocalKey(key, false, false);
            continue;
        }
        switch (SysopHeldLineHotkeyHook(key)) {
        case HeldLineKey::Taken: break;
        case HeldLineKey::Later: KeepLocalKey(key, true, true); break;
        case HeldLineKey::DoorKey: KeepLocalKey(key, true, false); break;
        }
        MarkKeyConsumed();
    }
}

}  // namespace

void StopIfLineHeld() {
    if (ComPort == nullptr || state.abandoned || state.finalMessage) return;
    FollowTheLine();
    if (state.waiting && TimerExpired(state.held)) LineHeldStop();
}

int LineHeldMillisLeft() {
    if (ComPort == nullptr || state.abandoned || !state.waiting) return -1;
    return int(TimerRemainingMillis(state.held));
}

void FinalMessageToCaller() {
    state.finalMessage = true;
    NewTimerSecs(state.giveUp, 0);
    state.giveUp.deadlineMillis += FinalMessageMillis;
}

bool LineOutputAbandoned() { return state.abandoned; }

void LineWaitLeavesLocalKeys(bool leave) { state.keysLeft = leave; }

void WaitForLineRoom() {
    if (ComPort == nullptr || state.abandoned) return;
    FollowTheLine();

    WaitSet set;
    set.Watch(ComOutFd(ComPort), POLLOUT);
    if (!state.finalMessage) set.Watch(LocalKeys().fd(), POLLIN);
    set.timeoutMillis = TimeoutMillis();
    Wait(set);
    ComPushOut(ComPort);

    // A line that has hung up can never take the bytes, whatever the
    // carrier check says.
    if (ComHungUp(ComPort) || CarrierLost()) StopForLostCarrier();
    FollowTheLine();
    if (state.finalMessage) {
        if (TimerExpired(state.giveUp)) Abandon();
        return;
    }
    if (!state.keysLeft) ServeSysopKeys();
    if (Session.TimeLimitActive && MinutesLeft() <= 0)
        StopWithExit("Times up 4 today... Hanging upp phone!", 97);
    if (state.waiting && TimerExpired(state.held)) LineHeldStop();
}
