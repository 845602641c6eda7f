// Moving bytes between the driver's buffers and the device. Nothing runs
// behind the program's back: every call that looks at a buffer first moves
// what the device has ready, and output waits sleep in the program's wait.
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/process/wait.h"
#include "platform/serial/serial_port.h"
#include "platform/serial/serial_state.h"

namespace {

uint64_t writeCalls = 0;

constexpr short HangupEvents = POLLHUP | POLLERR | POLLNVAL;

std::size_t ReceiveRoom(const ComPortState& port) {
    const std::size_t held = port.receive.size();
    if (port.hardwareFlow) return held < port.receiveStopAt ? port.receiveStopAt - held : 0;
    return port.receive.room();
}

int DeviceOutputQueue(const ComPortState& port) {
    int queued = 0;
    if (ioctl(port.fd, TIOCOUTQ, &queued) != 0) return 0;
    return queued;
}

}  // namespace

uint64_t ComWriteCalls() { return writeCalls; }

void ComCheckHangup(ComPortState& port) {
    if (port.hungUp) return;
    // The last wait watched the line: its report is as good as a poll, and
    // once taken, the next wait is the next to know more.
    const LastWaitReport report = LastWaitFor(port.fd);
    if (report.watched) {
        if (port.hangupCheckedAt == WaitGeneration()) return;
        port.hangupCheckedAt = WaitGeneration();
        if (report.events & HangupEvents) ComMarkHungUp(port);
        return;
    }
    pollfd p{port.fd, 0, 0};
    if (poll(&p, 1, 0) == 1 && (p.revents & HangupEvents)) ComMarkHungUp(port);
}

bool ComCountersGrew(ComPortState& port) {
    if (!port.haveCounters) return false;
    serial_icounter_struct now{};
    if (ioctl(port.fd, TIOCGICOUNT, &now) != 0) return false;
    const serial_icounter_struct& was = port.counters;
    const bool grew = now.frame != was.frame || now.overrun != was.overrun ||
                      now.parity != was.parity || now.buf_overrun != was.buf_overrun;
    port.counters = now;
    return grew;
}

void ComReadAvailable(ComPortState& port) {
    if (port.hungUp) return;
    // Read dry since the last wait, or that wait found the line quiet:
    // a read now could only answer EAGAIN.
    if (port.drainedAt == WaitGeneration()) return;
    const LastWaitReport report = LastWaitFor(port.fd);
    if (report.watched && (report.asked & POLLIN) && !(report.events & (POLLIN | HangupEvents))) {
        port.drainedAt = WaitGeneration();
        return;
    }
    iovec spans[2];
    const int count = port.receive.RoomSpans(spans, ReceiveRoom(port));
    if (count == 0) return;  // full: the rest waits in the kernel
    for (;;) {
        const ssize_t n = readv(port.fd, spans, count);
        if (n > 0) {
            port.receive.Commit(static_cast<std::size_t>(n));
            if (ComCountersGrew(port)) port.receiveError = true;
            // A short read took all the device had.
            if (static_cast<std::size_t>(n) < spans[0].iov_len + (count > 1 ? spans[1].iov_len : 0))
                port.drainedAt = WaitGeneration();
            return;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) port.drainedAt = WaitGeneration();
        // 0 bytes from a raw line opened non-blocking only comes after a
        // hang-up; EIO is the same on a pty whose other side closed.
        if (n == 0 || errno == EIO || errno == ENXIO || errno == EBADF) ComMarkHungUp(port);
        return;
    }
}

bool ComTransReady(ComHandle port) {
    if (!port) return false;
    if (port->transmit.room() == 0) ComPushOut(port);
    return port->transmit.room() > 0;
}

void ComPutChar(ComHandle port, uint8_t byte) {
    if (!port) return;
    if (port->transmit.room() == 0) ComPushOut(port);
    port->transmit.Push(&byte, 1);
}

std::size_t ComTransFree(ComHandle port) { return port ? port->transmit.room() : 0; }

void ComPutBlock(ComHandle port, const uint8_t* bytes, std::size_t count) {
    if (port) port->transmit.Push(bytes, count);
}

// Everything queued goes to the device in one writev(2) while it has room;
// a short write means the device is full for now.
void ComPushOut(ComHandle port) {
    if (!port || port->hungUp) return;
    while (!port->transmit.empty()) {
        iovec spans[2];
        const int count = port->transmit.DataSpans(spans);
        ++writeCalls;
        const ssize_t n = writev(port->fd, spans, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN) ComMarkHungUp(*port);  // EIO: the line is gone
            return;
        }
        const std::size_t wanted = port->transmit.size();
        port->transmit.Consume(static_cast<std::size_t>(n));
        if (static_cast<std::size_t>(n) < wanted) return;
    }
}

bool ComOutputPending(ComHandle port) { return port && !port->transmit.empty(); }

void ComWaitWritable(ComHandle port, int timeoutMillis) {
    if (!port || port->hungUp) return;
    // Bytes the device takes right away end the wait: the caller has room.
    const std::size_t queued = port->transmit.size();
    ComPushOut(port);
    if (port->hungUp || (queued > 0 && port->transmit.size() < queued)) return;

    short events = 0;
    if (!port->transmit.empty()) events |= POLLOUT;
    if (ReceiveRoom(*port) > 0) events |= POLLIN;  // a full buffer would wake us at once
    WaitSet set;
    const int line = set.Watch(port->fd, events);
    set.timeoutMillis = timeoutMillis;
    Wait(set);

    if (set.Ready(line) & HangupEvents) {
        ComMarkHungUp(*port);
        return;
    }
    if (set.Ready(line) & POLLIN) ComReadAvailable(*port);
    ComPushOut(port);
}

bool ComCharReady(ComHandle port) {
    if (!port) return false;
    if (port->receive.empty()) ComReadAvailable(*port);
    return !port->receive.empty();
}

uint8_t ComGetChar(ComHandle port) {
    if (!port) return 0;
    if (port->receive.empty()) ComReadAvailable(*port);
    uint8_t byte = 0;
    port->receive.Pop(byte);
    ComError = port->receiveError ? ComErrors::ReceiveError : 0;
    port->receiveError = false;
    return byte;
}

void ComFlushIn(ComHandle port) {
    if (!port) return;
    port->receive.Clear();
    (void)tcflush(port->fd, TCIFLUSH);
    port->drainedAt = WaitGeneration();
    (void)ComCountersGrew(*port);  // errors of the discarded bytes are gone with them
    port->receiveError = false;
    ComError = 0;
}

bool ComTxEmpty(ComHandle port) {
    if (!port) return true;
    ComPushOut(port);
    return port->transmit.empty() && DeviceOutputQueue(*port) == 0;
}

// One BIOS tick is 1/18.2 s. A signal arriving here is left for later: the
// drain runs inside the program's end, which must not start over.
bool ComDrainOut(ComHandle port, int ticks) {
    if (!port) return true;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(ticks * 10000LL / 182);
    for (;;) {
        ComPushOut(port);
        ComCheckHangup(*port);
        if (port->hungUp) return false;
        const bool queued = !port->transmit.empty();
        if (!queued && DeviceOutputQueue(*port) == 0) return true;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        // With our buffer empty only the UART's queue is left, which poll
        // cannot see: look again every 10 ms.
        WaitSet set;
        set.Watch(port->fd, short(queued ? POLLOUT : 0));
        set.timeoutMillis = queued ? int(left) : int(left < 10 ? left : 10);
        set.beforeWait = false;
        set.watchSignals = false;
        Wait(set);
    }
}
