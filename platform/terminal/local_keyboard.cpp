// Reads the node's terminal without waiting and feeds the key decoder.
#include "platform/terminal/local_keyboard.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/process/clock.h"
#include "platform/process/wait.h"
#include "platform/terminal/key_decoder.h"

namespace {

struct Keyboard {
    int fd = -1;          // -1 once the terminal has gone away
    int terminalFd = -1;  // where the settings are put back
    bool rawSet = false;
    termios saved{};
    KeyDecoder decoder;
    uint64_t drainedAt = UINT64_MAX;  // wait generation in which it was read dry
    uint64_t reportTakenAt = UINT64_MAX;  // the generation whose report was acted on
};

Keyboard keyboard;

void Gone() { keyboard.fd = -1; }

// Takes what the terminal has sent, as far as the key queue has room.
// The last wait's report stands in for the first poll: a terminal it found
// quiet, or that has been read dry since, has nothing new until the next wait.
void ReadAvailable() {
    if (keyboard.fd < 0 || keyboard.drainedAt == WaitGeneration()) return;
    const LastWaitReport report = LastWaitFor(keyboard.fd);
    // The report speaks for one read only: stdin may be blocking, and a
    // second read on the same report could wait for the sysop's next key.
    bool reported = report.watched && (report.asked & POLLIN) && keyboard.reportTakenAt != WaitGeneration();
    if (reported) keyboard.reportTakenAt = WaitGeneration();
    while (keyboard.fd >= 0 && KeyDecoderRoom(keyboard.decoder) > 0) {
        pollfd p{keyboard.fd, POLLIN, report.events};
        if (!reported) {
            const int ready = poll(&p, 1, 0);
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) return;
        }
        reported = false;
        if (p.revents == 0) {
            keyboard.drainedAt = WaitGeneration();
            return;
        }
        if (!(p.revents & POLLIN)) {
            Gone();  // hung up or closed: no more keys will come
            return;
        }
        uint8_t bytes[64];
        const size_t room = size_t(std::min(KeyDecoderRoom(keyboard.decoder), int(sizeof bytes)));
        const ssize_t got = read(keyboard.fd, bytes, room);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) {
            Gone();
            return;
        }
        const int64_t now = MonotonicMillis();
        for (ssize_t i = 0; i < got; ++i) KeyDecoderFeed(keyboard.decoder, bytes[i], now);
        if (size_t(got) < room) {
            keyboard.drainedAt = WaitGeneration();
            return;
        }
    }
}

}  // namespace

void LocalKeyboardStart(int fd) {
    if (keyboard.fd >= 0 || fd < 0 || !isatty(fd)) return;
    if (tcgetattr(fd, &keyboard.saved) != 0) return;
    termios raw = keyboard.saved;
    // Every key as it is pressed: no echo, no line editing, no signals from
    // Ctrl-C or Ctrl-Z, no flow control on Ctrl-S. Output processing stays
    // as it was, so that a stray diagnostic still starts its lines right.
    raw.c_iflag &= ~tcflag_t(BRKINT | ICRNL | INLCR | IGNCR | ISTRIP | IXON | PARMRK);
    raw.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &raw) != 0) return;
    keyboard.rawSet = true;
    keyboard.fd = fd;
    keyboard.terminalFd = fd;
}

void LocalKeyboardRestore() {
    if (!keyboard.rawSet) return;
    tcsetattr(keyboard.terminalFd, TCSANOW, &keyboard.saved);
    keyboard.rawSet = false;
}

bool LocalKeyPressed() {
    if (KeyDecoderByteReady(keyboard.decoder)) return true;
    ReadAvailable();
    KeyDecoderExpire(keyboard.decoder, MonotonicMillis());
    return KeyDecoderByteReady(keyboard.decoder);
}

uint8_t LocalReadByte() {
    // Called without a key ready, it waits for one; without a keyboard
    // there is none to wait for, and the decoder hands out a key that
    // means nothing.
    while (!LocalKeyPressed() && (keyboard.fd >= 0 || KeyDecoderDeadline(keyboard.decoder) >= 0)) {
        WaitSet set;
        set.Watch(keyboard.fd, POLLIN);
        const int timeout = LocalKeyboardTimeoutMillis();
        set.timeoutMillis = timeout < 0 ? 100 : std::max(1, timeout);
        Wait(set);
    }
    return KeyDecoderReadByte(keyboard.decoder);
}

bool LocalShiftHeld() { return keyboard.decoder.shift; }

int LocalKeyboardFd() { return keyboard.fd; }

int LocalKeyboardTimeoutMillis() {
    const int64_t deadline = KeyDecoderDeadline(keyboard.decoder);
    if (deadline < 0) return -1;
    return int(std::max<int64_t>(0, deadline - MonotonicMillis()));
}
