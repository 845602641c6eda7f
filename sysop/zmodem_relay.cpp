#include "sysop/zmodem_relay.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>

#include "platform/process/program_exit.h"
#include "platform/process/wait.h"
#include "platform/serial/serial_port.h"
#include "platform/terminal/local_keyboard.h"

namespace {

constexpr int PollMillis = 250;
constexpr uint8_t EscKey = 27;

// Bytes read from one side and not yet taken by the other.
struct Pending {
    std::array<uint8_t, 4096> bytes{};
    std::size_t at = 0, count = 0;
    bool empty() const { return at == count; }
    const uint8_t* data() const { return bytes.data() + at; }
    std::size_t size() const { return count - at; }
    void Taken(std::size_t n) {
        at += n;
        if (at == count) at = count = 0;
    }
};

struct Relay {
    int szFd;
    Pending fromSz, toSz;
    bool szClosed = false;  // sz's end reached end of file: nothing more from it
};

bool SysopAborts() {
    while (LocalKeyPressed())
        if (LocalReadByte() == EscKey) return true;
    return false;
}

void SzToLine(Relay& r) {
    if (r.fromSz.empty() && !r.szClosed) {
        const ssize_t n = recv(r.szFd, r.fromSz.bytes.data(), r.fromSz.bytes.size(), MSG_DONTWAIT);
        if (n > 0)
            r.fromSz.count = std::size_t(n);
        else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            r.szClosed = true;
    }
    if (!r.fromSz.empty()) {
        const std::size_t n = std::min(r.fromSz.size(), ComTransFree(ComPort));
        if (n > 0) {
            ComPutBlock(ComPort, r.fromSz.data(), n);
            r.fromSz.Taken(n);
        }
    }
    ComPushOut(ComPort);
}

void LineToSz(Relay& r) {
    if (r.toSz.empty()) {
        r.toSz.count = ComGetBlock(ComPort, r.toSz.bytes.data(), r.toSz.bytes.size());
        r.toSz.at = 0;
    }
    if (r.toSz.empty() || r.szClosed) return;
    const ssize_t n = send(r.szFd, r.toSz.data(), r.toSz.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0)
        r.toSz.Taken(std::size_t(n));
    else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        r.toSz = Pending{};  // sz has gone: what it would have read goes too
}

void WaitForEither(const Relay& r) {
    WaitSet set;
    short sz = 0;
    if (r.fromSz.empty() && !r.szClosed) sz |= POLLIN;
    if (!r.toSz.empty() && !r.szClosed) sz |= POLLOUT;
    set.Watch(r.szFd, sz);
    ComWatch(ComPort, set, ComOutputPending(ComPort) || !r.fromSz.empty());
    set.Watch(LocalKeyboardFd(), POLLIN);
    // A signal wakes the wait but is acted on by the caller, once sz is
    // stopped: the program must not end with sz holding the line.
    set.Watch(SignalWakeFd(), POLLIN);
    set.kind = WaitKind::SignalsLater;
    set.timeoutMillis = PollMillis;
    Wait(set);
}

int Stop(pid_t child) {
    int status = 0;
    kill(child, SIGTERM);
    waitpid(child, &status, 0);
    if (ComPort != nullptr && ComTransFree(ComPort) >= ZmodemCancel.size()) {
        ComPutBlock(ComPort, reinterpret_cast<const uint8_t*>(ZmodemCancel.data()), ZmodemCancel.size());
        ComPushOut(ComPort);
    }
    return -1;
}

}  // namespace

int RelaySzThroughLine(pid_t child, int szFd) {
    Relay r{szFd, {}, {}};
    int status = 0;
    bool exited = false;
    for (;;) {
        SzToLine(r);
        LineToSz(r);
        if (!exited) {
            const pid_t done = waitpid(child, &status, WNOHANG);
            if (done < 0) return -1;
            exited = done == child;
        }
        // sz has gone and everything it wrote is in the line's buffer.
        if (exited && r.szClosed && r.fromSz.empty()) break;
        if (ComHungUp(ComPort) || PendingSignal() != 0 || SysopAborts()) {
            if (!exited) Stop(child);
            ServicePendingSignal();
            return -1;
        }
        WaitForEither(r);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
