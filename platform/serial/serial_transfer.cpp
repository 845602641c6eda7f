// Moving bytes between the driver's buffers and the device. Nothing runs
// behind the program's back: every call that looks at a buffer first moves
// what the device has ready, and output waits sleep in the program's wait.
#include "platform/serial/serial_transfer.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/process/wait.h"
#include "platform/serial/serial_port.h"
#include "platform/serial/serial_state.h"

namespace {

// How many write(2) calls the output took, for the tests.
struct TransferCounts {
    uint64_t writeCalls = 0;
};
TransferCounts counts;

constexpr short HangupEvents = POLLHUP | POLLERR | POLLNVAL | POLLRDHUP;

// Telnet input is filtered in blocks of this size; escaped output is built
// in one of twice that.
constexpr std::size_t TelnetBlock = 4096;

// Reads a flush makes at most, so that a flood cannot keep it going.
constexpr int FlushReadLimit = 64;

short InputEvents(const ComPortState& port) { return short(POLLIN | (port.socketIn ? POLLRDHUP : 0)); }

std::size_t ReceiveRoom(const ComPortState& port) {
    const std::size_t held = port.receive.size();
    if (port.hardwareFlow) return held < port.receiveStopAt ? port.receiveStopAt - held : 0;
    return port.receive.room();
}

// What the line still holds that the other side has not taken: a UART's
// queue, or a socket's unsent bytes (SIOCOUTQ is the same request). A pipe
// answers nothing.
int DeviceOutputQueue(const ComPortState& port) {
    int queued = 0;
    if (ioctl(port.outFd, TIOCOUTQ, &queued) != 0) return 0;
    return queued;
}

// A socket is never made non-blocking: its description is shared with the
// BBS, so each call says so itself, and a peer gone away is EPIPE, not
// SIGPIPE.
ssize_t ReadSpans(const ComPortState& port, iovec* spans, int count) {
    if (!port.socketIn) return readv(port.fd, spans, count);
    msghdr message{};
    message.msg_iov = spans;
    message.msg_iovlen = std::size_t(count);
    return recvmsg(port.fd, &message, MSG_DONTWAIT);
}

ssize_t WriteSpans(const ComPortState& port, iovec* spans, int count) {
    if (!port.socketOut) return writev(port.outFd, spans, count);
    msghdr message{};
    message.msg_iov = spans;
    message.msg_iovlen = std::size_t(count);
    return sendmsg(port.outFd, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
}

bool LineGone(int error) { return error != EAGAIN && error != EWOULDBLOCK && error != EINTR; }

// Reads once into `spans`; returns the byte count, 0 when nothing was
// there (a hang-up is noted on the port).
std::size_t ReadOnce(ComPortState& port, iovec* spans, int count) {
    std::size_t asked = 0;
    for (int i = 0; i < count; ++i) asked += spans[i].iov_len;
    for (;;) {
        const ssize_t n = ReadSpans(port, spans, count);
        if (n > 0) {
            // A short read took all the line had: until the next wait, a
            // read could only answer EAGAIN.
            if (std::size_t(n) < asked) port.drainedAt = WaitGeneration();
            return std::size_t(n);
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) port.drainedAt = WaitGeneration();
        // 0 bytes from a raw line opened non-blocking only comes after a
        // hang-up; so does the end of a socket or pipe; EIO is the same on a
        // pty whose other side closed, ECONNRESET on a reset connection.
        if (n == 0 || LineGone(errno)) ComMarkHungUp(port);
        return 0;
    }
}

void ReadTelnet(ComPortState& port, std::size_t room) {
    uint8_t block[TelnetBlock];
    iovec span{block, std::min(room, sizeof block)};
    const std::size_t got = ReadOnce(port, &span, 1);
    if (got == 0) return;
    // Data never grows in the filter, so it fits where it was read.
    const std::size_t data = TelnetReceive(port.telnetState, block, got, block);
    port.receive.Push(block, data);
    // Answers to the client's requests leave at once, not with the next text.
    if (port.telnetState.replyCount > 0) ComPushOut(&port);
}

}  // namespace


uint64_t ComWriteCalls() { return counts.writeCalls; }

// A socket whose peer has shut its side (POLLRDHUP) is a caller gone.
void ComCheckHangup(ComPortState& port) {
    if (port.hungUp) return;
    // The last wait watched the line: its report is as good as a poll, and
    // once taken, the next wait is the next to know more.
    const LastWaitReport in = LastWaitFor(port.fd);
    const LastWaitReport out = port.outFd != port.fd ? LastWaitFor(port.outFd) : in;
    if (in.watched && out.watched) {
        if (port.hangupCheckedAt == WaitGeneration()) return;
        port.hangupCheckedAt = WaitGeneration();
        if ((in.events | out.events) & HangupEvents) ComMarkHungUp(port);
        return;
    }
    pollfd p[2] = {{port.fd, short(port.socketIn ? POLLRDHUP : 0), 0},
                   {port.outFd, short(port.socketOut ? POLLRDHUP : 0), 0}};
    const nfds_t count = port.outFd != port.fd ? 2 : 1;
    if (poll(p, count, 0) > 0 && ((p[0].revents | p[1].revents) & HangupEvents)) ComMarkHungUp(port);
}

void ComQueueTelnetReplies(ComPortState& port) {
    if (!port.telnet || port.telnetState.replyCount == 0) return;
    iovec spans[2];
    const int count = port.transmit.RoomSpans(spans, port.telnetState.replyCount);
    if (count == 0) return;
    // Whole replies, into the first span only: a split over the ring's end
    // would need the second, and the next push has room again.
    const std::size_t taken = TelnetTakeReplies(port.telnetState, static_cast<uint8_t*>(spans[0].iov_base),
                                                spans[0].iov_len);
    port.transmit.Commit(taken);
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

void ComReadAvailable(ComPortState& port, bool askDevice) {
    if (port.hungUp) return;
    // Read dry since the last wait, or that wait found the line quiet:
    // a read now could only answer EAGAIN. A flush asks the device anyway.
    if (!askDevice && port.drainedAt == WaitGeneration()) return;
    const LastWaitReport report = LastWaitFor(port.fd);
    if (!askDevice && report.watched && (report.asked & POLLIN) &&
        !(report.events & (POLLIN | HangupEvents))) {
        port.drainedAt = WaitGeneration();
        return;
    }
    const std::size_t room = ReceiveRoom(port);
    if (room == 0) return;  // full: the rest waits in the kernel
    if (port.telnet) {
        ReadTelnet(port, room);
        return;
    }
    iovec spans[2];
    const int count = port.receive.RoomSpans(spans, room);
    const std::size_t got = ReadOnce(port, spans, count);
    if (got == 0) return;
    port.receive.Commit(got);
    if (ComCountersGrew(port)) port.receiveError = true;
}

std::size_t ComTransFree(ComHandle port) {
    if (!port) return 0;
    if (!port->telnet) return port->transmit.room();
    ComQueueTelnetReplies(*port);
    const std::size_t room = port->transmit.room();
    return room > 0 ? (room - 1) / 2 : 0;  // every byte doubled, and a CR's NUL
}

bool ComTransReady(ComHandle port) {
    if (!port) return false;
    if (ComTransFree(port) == 0) ComPushOut(port);
    return ComTransFree(port) > 0;
}

namespace {

// Kept out of ComPutBlock: its 8 kB block would otherwise sit in the frame
// of every write, and the first write of a run would fault a fresh stack
// page in for it before the caller's first byte.
[[gnu::noinline]] void PutBlockEscaped(ComPortState& port, const uint8_t* bytes, std::size_t count) {
    ComQueueTelnetReplies(port);
    uint8_t encoded[TelnetSendWorstCase(TelnetBlock)];
    while (count > 0) {
        const std::size_t now = std::min(count, TelnetBlock);
        port.transmit.Push(encoded, TelnetSend(port.telnetState, bytes, now, encoded));
        bytes += now;
        count -= now;
    }
}

}  // namespace

void ComPutBlock(ComHandle port, const uint8_t* bytes, std::size_t count) {
    if (!port) return;
    if (port->telnet)
        PutBlockEscaped(*port, bytes, count);
    else
        port->transmit.Push(bytes, count);
}

void ComPutChar(ComHandle port, uint8_t byte) {
    if (!port) return;
    if (ComTransFree(port) == 0) ComPushOut(port);
    ComPutBlock(port, &byte, 1);
}

// Everything queued goes to the device in one writev(2) while it has room;
// a short write means the device is full for now.
void ComPushOut(ComHandle port) {
    if (!port || port->hungUp) return;
    ComQueueTelnetReplies(*port);
    while (!port->transmit.empty()) {
        iovec spans[2];
        const int count = port->transmit.DataSpans(spans);
        ++counts.writeCalls;
        const ssize_t n = WriteSpans(*port, spans, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (LineGone(errno)) ComMarkHungUp(*port);  // EIO, EPIPE, ECONNRESET: gone
            return;
        }
        const std::size_t wanted = port->transmit.size();
        port->transmit.Consume(static_cast<std::size_t>(n));
        port->bytesSent += static_cast<uint64_t>(n);
        if (static_cast<std::size_t>(n) < wanted) return;
    }
}

bool ComOutputPending(ComHandle port) { return port && !port->transmit.empty(); }

uint64_t ComBytesSent(ComHandle port) { return port ? port->bytesSent : 0; }

// Queued output is dropped, in the driver and in the device: none of it
// may reach the caller once the run has given up on the line.
void ComDiscardOutput(ComHandle port) {
    if (!port) return;
    port->transmit.Clear();
    int queued = 0;
    if (port->tty && ioctl(port->fd, TIOCOUTQ, &queued) == 0 && queued > 0) (void)tcflush(port->fd, TCOFLUSH);
}

void ComWaitWritable(ComHandle port, int timeoutMillis) {
    if (!port || port->hungUp) return;
    // Bytes the device takes right away end the wait: the caller has room.
    const std::size_t queued = port->transmit.size();
    ComPushOut(port);
    if (port->hungUp || (queued > 0 && port->transmit.size() < queued)) return;

    // A full receive buffer would wake us at once: then only room counts.
    WaitSet set;
    const int input = set.Watch(port->fd, ReceiveRoom(*port) > 0 ? InputEvents(*port) : 0);
    const int output = port->outFd != port->fd ? set.Watch(port->outFd, POLLOUT) : -1;
    if (input >= 0 && output < 0 && !port->transmit.empty()) set.fds[input].events |= POLLOUT;
    set.timeoutMillis = timeoutMillis;
    Wait(set);

    const short ready = short(set.Ready(input) | set.Ready(output));
    if (ready & HangupEvents) {
        ComMarkHungUp(*port);
        return;
    }
    if (set.Ready(input) & POLLIN) ComReadAvailable(*port);
    ComPushOut(port);
}

void ComWatch(ComHandle port, WaitSet& set, bool output) {
    if (!port) return;
    // No room for input: only a hang-up counts (reported whatever is asked),
    // or a full buffer would wake every wait at once.
    const int input = set.Watch(port->fd, ReceiveRoom(*port) > 0 ? InputEvents(*port) : 0);
    if (!output) return;
    if (port->outFd == port->fd) {
        if (input >= 0) set.fds[input].events |= POLLOUT;
    } else {
        set.Watch(port->outFd, POLLOUT);
    }
}

bool ComCharReady(ComHandle port) {
    if (!port) return false;
    if (port->receive.empty()) ComReadAvailable(*port);
    return !port->receive.empty();
}

std::size_t ComGetBlock(ComHandle port, uint8_t* out, std::size_t room) {
    if (!port) return 0;
    if (port->receive.empty()) ComReadAvailable(*port);
    iovec spans[2];
    const int count = port->receive.DataSpans(spans);
    std::size_t taken = 0;
    for (int i = 0; i < count && taken < room; ++i) {
        const std::size_t n = std::min(room - taken, spans[i].iov_len);
        std::memcpy(out + taken, spans[i].iov_base, n);
        taken += n;
    }
    port->receive.Consume(taken);
    ComError = port->receiveError ? ComErrors::ReceiveError : 0;
    port->receiveError = false;
    return taken;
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
    if (port->tty) {
        (void)tcflush(port->fd, TCIFLUSH);
        port->drainedAt = WaitGeneration();
    } else {
        // A socket or pipe has no flush: read what has arrived and drop it.
        // On a telnet line its commands are still acted on.
        for (int i = 0; i < FlushReadLimit && !port->hungUp; ++i) {
            ComReadAvailable(*port, true);
            if (port->receive.empty()) break;
            port->receive.Clear();
        }
    }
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
        set.Watch(port->outFd, short(queued ? POLLOUT : 0));
        set.timeoutMillis = queued ? int(left) : int(left < 10 ? left : 10);
        set.kind = WaitKind::Inner;
        Wait(set);
    }
}
