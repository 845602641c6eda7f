// The program's one way to wait. Every wait (the key wait, the wait for
// room on the caller's line, sleeps, the file send) names the descriptors
// that can end it and a timeout; this adds the signal wake-up, runs the
// before-wait hook (the local console draws its frame there), sleeps in
// poll(2) and then acts on a pending signal, which may end the program.
#pragma once

#include <poll.h>

#include <array>
#include <cstdint>

struct WaitSet {
    static constexpr int MaxFds = 12;
    std::array<pollfd, MaxFds> fds{};
    int count = 0;
    int timeoutMillis = -1;    // -1: no deadline
    bool beforeWait = true;    // false inside the hook itself and on the way out
    // false: the signal wake-up is not watched and a pending signal is left
    // for later (the exit path's drain, the local console's own writes).
    bool watchSignals = true;

    // Returns the index for Ready(), or -1 when fd is -1 (nothing to watch).
    int Watch(int fd, short events) {
        if (fd < 0 || count >= MaxFds) return -1;
        fds[count] = pollfd{fd, events, 0};
        return count++;
    }
    short Ready(int index) const { return index < 0 ? short(0) : fds[index].revents; }
};

// Returns when a descriptor is ready, a signal has woken it (and been acted
// on), or the timeout has passed, with poll's result: how many of the
// waiter's and the wake-up's descriptors are ready, 0 on the timeout, -1
// when interrupted (errno EINTR) or failed. It reads nothing itself.
int Wait(WaitSet& set);

// What the most recent wait reported, so that a reader can skip the
// zero-timeout poll or the read that could only answer EAGAIN: a descriptor
// the wait watched and found quiet has nothing new until the next wait
// (which returns at once for whatever arrived in between).
uint64_t WaitGeneration();  // bumped by every wait
struct LastWaitReport {
    bool watched = false;   // fd was in the last wait's set
    short asked = 0;        // the events it was watched for
    short events = 0;       // its revents there
};
LastWaitReport LastWaitFor(int fd);

// A step that must not be cut short (the charge, between a message stored
// and its record on disk) holds off signals and the standing duties that
// watch for them: its waits act on neither, and the first wait after it
// acts on whatever came meanwhile.
class SignalHold {
public:
    SignalHold();
    ~SignalHold();
    SignalHold(const SignalHold&) = delete;
    SignalHold& operator=(const SignalHold&) = delete;
};

using BeforeWaitHook = void (*)();
void SetBeforeWaitHook(BeforeWaitHook hook);  // nullptr: none

// Besides its waiter, every sleep serves the program's standing duties, so
// that no wait can hold them up: the local console's frame still being
// written to a slow terminal, and the carrier watchdog. Before each sleep a
// duty names what should wake it; after the sleep it runs (and may end the
// program). When only a duty woke the sleep, the wait runs the before-wait
// hook again and sleeps on, to its waiter's own deadline.
struct DutyWake {
    int fd = -1;             // watched when >= 0
    short events = 0;
    int timeoutMillis = -1;  // wake by then at the latest; -1: no deadline
};
enum class DutyServes : uint8_t {
    WaitsThatDraw,    // waits that run the before-wait hook
    WaitsThatMayEnd,  // waits that watch signals (not the exit path's)
};
struct WaitDuty {
    DutyWake (*wake)() = nullptr;
    void (*run)(short revents) = nullptr;  // revents 0 when its fd did not wake
    DutyServes serves = DutyServes::WaitsThatDraw;
};
enum class DutySlot : uint8_t { LocalScreen, Carrier, Count };
void SetWaitDuty(DutySlot slot, const WaitDuty& duty);  // an empty WaitDuty removes it

// Tests replace the sleep itself to drive time and keys.
using WaitFunction = int (*)(WaitSet& set);
void OverrideWait(WaitFunction wait);  // nullptr: the real poll
