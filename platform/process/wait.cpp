#include "platform/process/wait.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "platform/process/clock.h"
#include "platform/process/program_exit.h"

namespace {

BeforeWaitHook beforeWait = nullptr;
int signalHolds = 0;
std::array<WaitDuty, std::size_t(DutySlot::Count)> duties{};

struct LastWait {
    uint64_t generation = 0;
    int count = 0;
    std::array<pollfd, WaitSet::MaxFds> fds{};
};
LastWait last;

// EINTR needs no retry: the waiter runs its checks again after every wake.
int PollSet(WaitSet& set) { return poll(set.fds.data(), nfds_t(set.count), set.timeoutMillis); }

WaitFunction currentWait = PollSet;

bool Serves(const WaitDuty& duty, const WaitSet& set) {
    if (!duty.wake) return false;
    return duty.serves == DutyServes::WaitsThatDraw ? set.beforeWait : set.watchSignals;
}

int Earliest(int a, int b) {
    if (a < 0) return b;
    if (b < 0) return a;
    return std::min(a, b);
}

}  // namespace

uint64_t WaitGeneration() { return last.generation; }

LastWaitReport LastWaitFor(int fd) {
    for (int i = 0; i < last.count; ++i)
        if (last.fds[i].fd == fd) return LastWaitReport{true, last.fds[i].events, last.fds[i].revents};
    return LastWaitReport{};
}

void SetBeforeWaitHook(BeforeWaitHook hook) { beforeWait = hook; }

void OverrideWait(WaitFunction wait) { currentWait = wait ? wait : PollSet; }

void SetWaitDuty(DutySlot slot, const WaitDuty& duty) { duties[std::size_t(slot)] = duty; }

SignalHold::SignalHold() { ++signalHolds; }
SignalHold::~SignalHold() { --signalHolds; }

int Wait(WaitSet& set) {
    if (signalHolds > 0 && set.watchSignals) {
        set.watchSignals = false;
        const int ready = Wait(set);
        set.watchSignals = true;
        return ready;
    }
    const int callerFds = set.count;
    const int callerTimeout = set.timeoutMillis;
    const int64_t deadline = callerTimeout < 0 ? -1 : MonotonicMillis() + callerTimeout;
    for (;;) {
        if (set.beforeWait && beforeWait) beforeWait();
        set.count = callerFds;
        const int wake = set.watchSignals ? set.Watch(SignalWakeFd(), POLLIN) : -1;

        int left = deadline < 0 ? -1 : int(std::max<int64_t>(0, deadline - MonotonicMillis()));
        int timeout = left;
        std::array<int, std::size_t(DutySlot::Count)> dutyFd{};
        bool dutyDeadline = false;
        for (std::size_t i = 0; i < duties.size(); ++i) {
            dutyFd[i] = -1;
            if (!Serves(duties[i], set)) continue;
            const DutyWake w = duties[i].wake();
            dutyFd[i] = set.Watch(w.fd, w.events);
            if (w.timeoutMillis >= 0 && (timeout < 0 || w.timeoutMillis < timeout)) dutyDeadline = true;
            timeout = Earliest(timeout, w.timeoutMillis);
        }
        set.timeoutMillis = timeout;
        for (int i = 0; i < set.count; ++i) set.fds[i].revents = 0;
        const int ready = currentWait(set);
        const int pollErrno = errno;
        ++last.generation;
        last.count = callerFds;
        last.fds = set.fds;

        int own = 0;
        for (int i = 0; i < callerFds; ++i)
            if (set.fds[i].revents) ++own;
        const bool woken = set.Ready(wake) != 0;
        std::array<short, std::size_t(DutySlot::Count)> dutyEvents{};
        bool dutyWoke = false;
        for (std::size_t i = 0; i < duties.size(); ++i) {
            dutyEvents[i] = set.Ready(dutyFd[i]);
            dutyWoke = dutyWoke || dutyEvents[i] != 0;
        }
        set.count = callerFds;
        set.timeoutMillis = callerTimeout;
        if (set.watchSignals && (woken || PendingSignal() != 0)) ServicePendingSignal();
        for (std::size_t i = 0; i < duties.size(); ++i)
            if (Serves(duties[i], set) && duties[i].run) duties[i].run(dutyEvents[i]);

        errno = pollErrno;
        if (ready < 0) return ready;
        if (own > 0 || woken) return own + (woken ? 1 : 0);
        // A test's stand-in wait and frozen clock: one pass, as it asked.
        if (currentWait != PollSet) return 0;
        const bool callerTimedOut = deadline >= 0 && MonotonicMillis() >= deadline;
        if (callerTimedOut || (!dutyWoke && !dutyDeadline)) return 0;
    }
}
