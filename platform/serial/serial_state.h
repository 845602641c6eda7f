// The serial driver's per-port state, shared by its files (set-up and
// modem lines in serial_port.cpp, byte transfer in serial_transfer.cpp).
#pragma once

#include <linux/serial.h>
#include <termios.h>

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/process/unique_fd.h"
#include "platform/serial/serial_ring.h"
#include "platform/serial/telnet_filter.h"

// The carrier watcher's state (carrier_watch.cpp); the flags are shared
// with its thread.
struct CarrierWatchState {
    bool running = false;
    pthread_t thread{};
    int lineFd = -1;
    int wakeFd = -1;             // eventfd: readable after a carrier change
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
    std::atomic<bool> refused{false};  // the device does not do TIOCMIWAIT
};

struct ComPortState {
    int index = -1;
    // The line's descriptors: one for a device, a socket or a tty; two for
    // standard input and output that are different files (a pair of pipes).
    int fd = -1;               // bytes from the caller
    int outFd = -1;            // bytes to the caller
    // The descriptors the driver opened itself (a device, a terminal or a
    // pipe opened again), closed with the state; inherited sockets stay
    // the BBS's and are never closed here.
    UniqueFd ownedIn;
    UniqueFd ownedOut;
    bool socketIn = false;     // fd is a socket: recv/send, never termios
    bool socketOut = false;
    bool tty = false;          // fd is a terminal: termios, modem lines, HUPCL
    bool dropOnClose = false;  // DropOnClose on a line without HUPCL
    int savedNoDelay = -1;     // a TCP socket's TCP_NODELAY as found; -1: not changed
    termios saved{};           // the device's settings as found at open
    bool modemLines = false;   // TIOCMGET works (a pty has none)
    bool hungUp = false;       // the other side went away; final
    // The wait generation whose report was last taken for a hang-up, and the
    // one during which the device was last read dry: until the next wait,
    // neither needs asking again.
    uint64_t hangupCheckedAt = UINT64_MAX;
    uint64_t drainedAt = UINT64_MAX;
    bool hardwareFlow = false;
    std::size_t receiveStopAt = 0;  // with flow control: leave the rest in the kernel
    bool receiveError = false;      // overrun, parity, framing since the last read
    bool haveCounters = false;      // TIOCGICOUNT works
    serial_icounter_struct counters{};
    bool telnet = false;
    TelnetState telnetState;
    ByteRing receive;
    ByteRing transmit;
    uint64_t bytesSent = 0;        // taken by the device since the open
    CarrierWatchState carrierWatch;
};

// The line is gone for good: what waits to be sent can never go out, so it
// is discarded rather than left for the output path to wait on.
inline void ComMarkHungUp(ComPortState& port) {
    port.hungUp = true;
    port.transmit.Clear();
}
