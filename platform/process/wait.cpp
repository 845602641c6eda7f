#include "platform/process/wait.h"

#include <cerrno>

#include "platform/process/program_exit.h"

namespace {

BeforeWaitHook beforeWait = nullptr;

// EINTR needs no retry: the waiter runs its checks again after every wake.
int PollSet(WaitSet& set) { return poll(set.fds.data(), nfds_t(set.count), set.timeoutMillis); }

WaitFunction currentWait = PollSet;

}  // namespace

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
    if (set.watchSignals && (woken || PendingSignal() != 0)) ServicePendingSignal();
    errno = pollErrno;
    return ready;
}
