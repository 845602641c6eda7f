/*
 * Sleeps in one poll for several parties at once: Wait appends the signal wake-up and the duties'
 * descriptors behind the waiter's own, takes the earliest timeout, and afterwards cuts the set
 * back, leaving the waiter its revents. Hook, duties, holds and the last report live in one global
 * state that nothing here locks.
 */
#include "platform/process/wait.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "platform/process/clock.h"
#include "platform/process/program_exit.h"

namespace {

// What the latest wait reported, for LastWaitFor.
struct LastWait {
    uint64_t generation = 0;
    // Covers the waiter's descriptors only; those of the wake-up and the duties lie behind it in
    // fds, out of LastWaitFor's sight.
    int count = 0;
    std::array<pollfd, WaitSet::MaxFds> fds{};
};

// EINTR needs no retry: the waiter runs its checks again after every wake.
int PollSet(WaitSet& set) { return poll(set.fds.data(), nfds_t(set.count), set.timeoutMillis); }

// The wait's own state: what its owners registered, the holds, the report.
struct WaitState {
    BeforeWaitHook beforeWait = nullptr;  // the local console's draw
    std::array<WaitDuty, MaxWaitDuties> duties{};
    WaitFunction sleep = PollSet;  // a test's stand-in, or the real poll
    int signalHolds = 0;
    LastWait last;
};
WaitState waits;

bool Serves(const WaitDuty& duty, WaitKind kind) {
    if (!duty.wake) return false;
    return duty.serves == DutyServes::WaitsThatDraw ? Draws(kind) : ActsOnSignals(kind);
}

// A negative time means no deadline, so a bare minimum would be wrong: of -1 and 250 it would pick
// -1 and sleep without end, where this gives 250.
int Earliest(int a, int b) {
    if (a < 0) return b;
    if (b < 0) return a;
    return std::min(a, b);
}

}  // namespace

void ResetWait() {
    waits.signalHolds = 0;
    // The generation runs on: a reader's note of the wait in which it was
    // read dry must never match a later wait.
    ++waits.last.generation;
    waits.last.count = 0;
}

uint64_t WaitGeneration() { return waits.last.generation; }

LastWaitReport LastWaitFor(int fd) {
    const LastWait& last = waits.last;
    for (int i = 0; i < last.count; ++i)
        if (last.fds[i].fd == fd) return LastWaitReport{true, last.fds[i].events, last.fds[i].revents};
    return LastWaitReport{};
}

void SetBeforeWaitHook(BeforeWaitHook hook) { waits.beforeWait = hook; }

void OverrideWait(WaitFunction wait) { waits.sleep = wait ? wait : PollSet; }

WaitDutyHandle AddWaitDuty(const WaitDuty& duty) {
    WaitDutyHandle place = -1;
    // The search goes on past a free place, since the same wake function may stand further on:
    // with place 0 free and the duty at 2, the handle is 2.
    for (int i = 0; i < MaxWaitDuties; ++i) {
        if (waits.duties[i].wake == duty.wake) {
            place = i;
            break;
        }
        if (place < 0 && !waits.duties[i].wake) place = i;
    }
    if (place >= 0) waits.duties[place] = duty;
    return place;
}

void RemoveWaitDuty(WaitDutyHandle handle) {
    if (handle >= 0 && handle < MaxWaitDuties) waits.duties[handle] = WaitDuty{};
}

SignalHold::SignalHold() { ++waits.signalHolds; }
SignalHold::~SignalHold() { --waits.signalHolds; }

int Wait(WaitSet& set) {
    // Held off signals: a Run wait leaves them for the first wait after the hold.
    const WaitKind asked = set.kind;
    if (waits.signalHolds > 0 && asked == WaitKind::Run) set.kind = WaitKind::SignalsLater;
    const WaitKind kind = set.kind;
    const int callerFds = set.count;
    const int callerTimeout = set.timeoutMillis;
    // Fixed once, so that passes made for duties do not stretch the wait: 500 ms asked at 1000 end
    // at 1500, and a duty's wake at 1200 leaves 300.
    const int64_t deadline = callerTimeout < 0 ? -1 : MonotonicMillis() + callerTimeout;
    const std::array<WaitDuty, MaxWaitDuties>& duties = waits.duties;
    for (;;) {
        if (Draws(kind) && waits.beforeWait) waits.beforeWait();
        set.count = callerFds;
        const int wake = ActsOnSignals(kind) ? set.Watch(SignalWakeFd(), POLLIN) : -1;

        int left = deadline < 0 ? -1 : int(std::max<int64_t>(0, deadline - MonotonicMillis()));
        int timeout = left;
        std::array<int, MaxWaitDuties> dutyFd{};
        bool dutyDeadline = false;
        for (std::size_t i = 0; i < duties.size(); ++i) {
            dutyFd[i] = -1;
            if (!Serves(duties[i], kind)) continue;
            const DutyWake w = duties[i].wake();
            dutyFd[i] = set.Watch(w.fd, w.events);
            // Strictly earlier than the time so far: with 500 ms left and a duty due in 200, the
            // sleep's 0 is the duty's timeout, and the loop goes on.
            if (w.timeoutMillis >= 0 && (timeout < 0 || w.timeoutMillis < timeout)) dutyDeadline = true;
            timeout = Earliest(timeout, w.timeoutMillis);
        }
        set.timeoutMillis = timeout;
        for (int i = 0; i < set.count; ++i) set.fds[i].revents = 0;
        const int ready = waits.sleep(set);
        const int pollErrno = errno;
        ++waits.last.generation;
        waits.last.count = callerFds;
        waits.last.fds = set.fds;

        // The sleep's own count includes duty descriptors, which are not the waiter's business:
        // one of its own, the wake-up and one duty make 3 there, 2 in the result.
        int own = 0;
        for (int i = 0; i < callerFds; ++i)
            if (set.fds[i].revents) ++own;
        const bool woken = set.Ready(wake) != 0;
        std::array<short, MaxWaitDuties> dutyEvents{};
        bool dutyWoke = false;
        for (std::size_t i = 0; i < duties.size(); ++i) {
            dutyEvents[i] = set.Ready(dutyFd[i]);
            dutyWoke = dutyWoke || dutyEvents[i] != 0;
        }
        set.count = callerFds;
        set.timeoutMillis = callerTimeout;
        // PendingSignal is asked as well, for a signal whose wake-up did not show in this set, as
        // when the set had no room for it.
        if (ActsOnSignals(kind) && (woken || PendingSignal() != 0)) ServicePendingSignal();
        // The table is read live, so a duty that an earlier one's run removed is skipped.
        for (std::size_t i = 0; i < duties.size(); ++i)
            if (Serves(duties[i], kind) && duties[i].run) duties[i].run(dutyEvents[i]);

        // Signal service, duties and the clock may have changed errno, which tells the waiter why
        // a sleep failed.
        errno = pollErrno;
        const auto done = [&](int result) {
            set.kind = asked;
            return result;
        };
        if (ready < 0) return done(ready);
        if (own > 0 || woken) return done(own + (woken ? 1 : 0));
        // A test's stand-in wait and frozen clock: one pass, as it asked.
        if (waits.sleep != PollSet) return done(0);
        const bool callerTimedOut = deadline >= 0 && MonotonicMillis() >= deadline;
        if (callerTimedOut || (!dutyWoke && !dutyDeadline)) return done(0);
    }
}
