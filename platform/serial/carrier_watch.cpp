#include "platform/serial/carrier_watch.h"

#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/process/wait.h"
#include "platform/serial/serial_state.h"

namespace {

struct StopSignalState {
    bool installed = false;  // its handler, once per process
};
StopSignalState stopSignal;

// Sent to the watcher to end its TIOCMIWAIT at close: the handler does
// nothing, and without SA_RESTART the ioctl returns EINTR.
int StopSignal() { return SIGRTMIN; }

void OnStopSignal(int) {}

void InstallStopSignal() {
    if (stopSignal.installed) return;
    stopSignal.installed = true;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(StopSignal(), &action, nullptr);
}

void Wake(CarrierWatchState& watch) {
    const uint64_t one = 1;
    (void)!write(watch.wakeFd, &one, sizeof one);
}

bool CarrierUp(int fd) {
    int bits = 0;
    return ioctl(fd, TIOCMGET, &bits) == 0 && (bits & TIOCM_CD);
}

void* WatchCarrier(void* argument) {
    auto& watch = *static_cast<CarrierWatchState*>(argument);
    while (!watch.stop.load()) {
        // A drop just before the wait began would not end it: look first.
        if (!CarrierUp(watch.lineFd)) Wake(watch);
        if (ioctl(watch.lineFd, TIOCMIWAIT, static_cast<unsigned long>(TIOCM_CD)) == 0) {
            Wake(watch);
            continue;
        }
        if (errno == EINTR) continue;
        // EIO: the line hung up. Anything else: the device cannot wait for
        // its lines (some USB adapters), and the waits poll instead.
        if (errno != EIO) watch.refused.store(true);
        Wake(watch);
        break;
    }
    watch.done.store(true);
    return nullptr;
}

}  // namespace

bool CarrierWatchStart(ComPortState& port) {
    CarrierWatchState& watch = port.carrierWatch;
    watch.wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (watch.wakeFd < 0) return false;
    watch.lineFd = port.fd;
    watch.stop.store(false);
    watch.done.store(false);
    watch.refused.store(false);
    InstallStopSignal();
    // The watcher takes none of the program's signals but its own stop.
    sigset_t blocked, saved;
    sigfillset(&blocked);
    sigdelset(&blocked, StopSignal());
    pthread_sigmask(SIG_SETMASK, &blocked, &saved);
    watch.running = pthread_create(&watch.thread, nullptr, WatchCarrier, &watch) == 0;
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    if (!watch.running) {
        close(watch.wakeFd);
        watch.wakeFd = -1;
    }
    return watch.running;
}

void CarrierWatchStop(ComPortState& port) {
    CarrierWatchState& watch = port.carrierWatch;
    if (watch.running) {
        watch.stop.store(true);
        // The signal may come just before the watcher enters its ioctl:
        // repeat it until the watcher has gone.
        while (!watch.done.load()) {
            pthread_kill(watch.thread, StopSignal());
            WaitSet pause;
            pause.timeoutMillis = 1;
            pause.kind = WaitKind::Inner;
            Wait(pause);
        }
        pthread_join(watch.thread, nullptr);
        watch.running = false;
    }
    if (watch.wakeFd >= 0) close(watch.wakeFd);
    watch.wakeFd = -1;
}
