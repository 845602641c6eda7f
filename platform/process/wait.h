// The program's one way to wait. Every wait (the key wait, the wait for
// room on the caller's line, sleeps, the file send) names the descriptors
// that can end it and a timeout; this adds the signal wake-up, runs the
// before-wait hook (the local console draws its frame there), sleeps in
// poll(2) and then acts on a pending signal, which may end the program.
//
// Who waits, of which kind, and for what (besides the duties below):
//
//   waiter (file)                              kind          sleeps until
//   WaitForActivity, for GetKey                Run           a local key, a byte or room on the
//     (console/input.cpp)                                    caller's line; the inactivity timer,
//                                                            a key sequence's end, a held Zmodem
//                                                            header's end, the held-line clock
//   WaitForLineRoom (console/line_wait.cpp)    Run           room on the caller's line, a local
//                                                            key; 500 ms, the held-line clock,
//                                                            the final message's limit
//   KeepWaiting (door/message_append.cpp)      Run           no sleep (timeout 0): serves signals
//                                                            and the screen between lock retries
//   SleepMillis (platform/process/clock.cpp)   Run           its time: node-file retries (50 ms),
//                                                            the lock back-off
//   LocalReadByte                              Run           a local key (the sysop's prompts,
//     (platform/terminal/local_keyboard.cpp)                 pages, typed file, Esc of a send), a
//                                                            key sequence's end; 100 ms
//   ComWaitWritable                            Run           room on the line, a byte from it, its
//     (platform/serial/serial_transfer.cpp)                  timeout (not called by the program:
//                                                            tests and benchmarks)
//   ComDrainOut                                Inner         the line's queue empty, polled every
//     (platform/serial/serial_transfer.cpp)                  10 ms up to the drain limit
//   CarrierWatchStop                           Inner         1 ms, until the carrier watcher
//     (platform/serial/carrier_watch.cpp)                    thread has gone
//   WriteAll, TerminalHasRoom, FinishPending   Inner         room on the node's log (2 s, no sleep
//     (platform/terminal/local_console.cpp)                  once it stalled) or terminal (no
//                                                            sleep; 250 ms at the end)
//   RunSz, DiscardTrailingInput,               SignalsLater  sz's end (250 ms polls), a local key,
//     DiscardTrailingLineInput,                              a signal; the line quiet 1.5 s (35 s
//     SendZmodemCancel (sysop/sysop_send_file.cpp)           at most); room for the cancel (1 s)
//   WaitForEither (sysop/zmodem_relay.cpp)     SignalsLater  sz's pipe, the caller's line, a
//                                                            local key, a signal; 250 ms
#pragma once

#include <poll.h>

#include <array>
#include <cstdint>

// What a wait does besides sleeping for its waiter.
enum class WaitKind : uint8_t {
    // Draws the local screen first (the before-wait hook), serves every
    // duty and acts on a pending signal, which may end the program.
    Run,
    // Draws and serves the duties of waits that draw, but leaves a signal
    // pending for the next Run wait: the file send, which must stop sz
    // before the program may end. A SignalHold makes every Run wait this.
    SignalsLater,
    // Neither draws nor acts on signals, and serves no duty: the local
    // console's own writes (made inside the draw), the exit path's drain,
    // the stop of the carrier watcher.
    Inner,
};
constexpr bool Draws(WaitKind kind) { return kind != WaitKind::Inner; }
constexpr bool ActsOnSignals(WaitKind kind) { return kind == WaitKind::Run; }

struct WaitSet {
    static constexpr int MaxFds = 12;
    std::array<pollfd, MaxFds> fds{};
    int count = 0;
    int timeoutMillis = -1;  // -1: no deadline
    WaitKind kind = WaitKind::Run;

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
// (which returns at once for whatever arrived in between). The local
// keyboard and the serial line read it; with their own polls and reads
// instead, an echoed key costs 14 system calls instead of 4 and some 15%
// more CPU (bench/keystroke_cost). Any wait replaces it, an inner one too:
// a reader then finds its descriptor not watched and asks the kernel.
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
// that no wait can hold them up. Each owner registers its own (the local
// console's frame still being written to a slow terminal, the status
// bar's minutes field, the carrier watchdog). Before each sleep a duty
// names what should wake it; after the sleep it runs (and may end the
// program), in the order the duties were registered. When only a duty woke
// the sleep, the wait runs the before-wait hook again and sleeps on, to its
// waiter's own deadline.
struct DutyWake {
    int fd = -1;             // watched when >= 0
    short events = 0;
    int timeoutMillis = -1;  // wake by then at the latest; -1: no deadline
};
enum class DutyServes : uint8_t {
    WaitsThatDraw,    // Run and SignalsLater waits
    WaitsThatMayEnd,  // Run waits only (not the exit path's, not the file send's)
};
struct WaitDuty {
    DutyWake (*wake)() = nullptr;
    void (*run)(short revents) = nullptr;  // revents 0 when its fd did not wake
    DutyServes serves = DutyServes::WaitsThatDraw;
};
using WaitDutyHandle = int;  // -1: none
constexpr int MaxWaitDuties = 8;  // the program registers three
// A duty is known by its wake function: registering it again replaces it
// and gives the same handle. -1 when every place is taken.
WaitDutyHandle AddWaitDuty(const WaitDuty& duty);
void RemoveWaitDuty(WaitDutyHandle handle);  // -1: nothing

// Tests replace the sleep itself to drive time and keys.
using WaitFunction = int (*)(WaitSet& set);
void OverrideWait(WaitFunction wait);  // nullptr: the real poll

// What one run leaves in the wait (its holds, the last wait's report) back
// to where a program starts, for tests and fuzz targets that run the
// modules more than once in one process. The before-wait hook and the
// duties stay: their owners register and remove them. A test's stand-in
// sleep stays the test's.
void ResetWait();
