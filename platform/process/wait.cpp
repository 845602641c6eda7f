#include "platform/process/wait.h"

#include <cerrno>

#include "platform/process/program_exit.h"

namespace {

BeforeWaitHook beforeWait = nullptr;

struct LastWait {
    uint64_t generation = 0;
    int count = 0;
    std::array<pollfd, WaitSet::MaxFds> fds{};
};
LastWait last;

// EINTR needs no retry: the waiter runs its checks again after every wake.
int PollSet(WaitSet& set) { return poll(set.fds.data(), nfds_t(set.count), set.timeoutMillis); }

WaitFunction currentWait = PollSet;

}  // namespace

uint64_t WaitGeneration() { return last.generation; }

LastWaitReport LastWaitFor(int fd) {
    for (int i = 0; i < last.count; ++i)
        if (last.fds[i].fd == fd) return LastWaitReport{true, last.fds[i].events, last.fds[i].revents};
    return LastWaitReport{};
}

void SetBeforeWaitHook(BeforeWaitHook hook) { beforeWait = hook; }

void OverrideWait(WaitFunction wait) { currentWait = wait ? wait : PollSet; }

int Wait(WaitSet& set) {
    if (set.beforeWait && beforeWait) beforeWait();
    const int callerFds = set.count;
    const int wake = set.watchSignals ? set.Watch(SignalWakeFd(), POLLIN) : -1;
    for (int i = 0; i < set.count; ++i) set.fds[i].revents = 0;
    const int ready = currentWait(set);
    const int pollErrno = errno;
    const bool woken = set.Ready(wake) != 0;
    set.count = callerFds;
    ++last.generation;
    last.count = callerFds;
    last.fds = set.fds;
    if (set.watchSignals && (woken || PendingSignal() != 0)) ServicePendingSignal();
    errno = pollErrno;
    return ready;
}
