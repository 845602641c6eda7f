// A test stand-in for a serial port with modem lines, loaded with
// LD_PRELOAD into the program under test. A pty has no modem lines (every
// modem ioctl fails with ENOTTY), so for the one device named in
// $TOLLNOTE_SHIM_DEVICE this library answers the modem-line ioctls itself:
//
//   TIOCMGET            the input lines from the words in $TOLLNOTE_SHIM_LINES
//                       (a file: "DCD CTS DSR"; a missing word is a low line),
//                       read anew on every call, plus DTR and RTS as last set
//   TIOCMBIS/BIC/SET    DTR and RTS, each change appended to $TOLLNOTE_SHIM_LOG
//   TIOCMIWAIT          sleeps (inotify on the lines file) until one of the
//                       lines in its mask changes; EIO once the line hangs up;
//                       EINVAL with $TOLLNOTE_SHIM_NO_MIWAIT set, as some USB
//                       adapters answer
//   TIOCGSERIAL         a 16550A at 3F8h, IRQ 4
//   TIOCSSERIAL         logged, then passed to the kernel (which refuses it on
//                       a pty), so that an strace of the run shows the call
//
// Every other descriptor and request goes to the real ioctl.
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/serial.h>
#include <poll.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace {

using IoctlFunction = int (*)(int, unsigned long, ...);

IoctlFunction RealIoctl() {
    static IoctlFunction real = reinterpret_cast<IoctlFunction>(dlsym(RTLD_NEXT, "ioctl"));
    return real;
}

// DTR and RTS as the program last set them; up, as a BBS leaves them.
int outputLines = TIOCM_DTR | TIOCM_RTS;

std::string Env(const char* name) {
    const char* value = getenv(name);
    return value ? value : "";
}

bool IsStandInDevice(int fd) {
    static const std::string device = [] {
        char real[PATH_MAX];
        const std::string named = Env("TOLLNOTE_SHIM_DEVICE");
        return !named.empty() && realpath(named.c_str(), real) ? std::string(real) : std::string();
    }();
    if (device.empty()) return false;
    char link[PATH_MAX];
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = readlink(proc.c_str(), link, sizeof link - 1);
    return n > 0 && std::string(link, std::size_t(n)) == device;
}

int InputLines() {
    int bits = 0;
    const int fd = open(Env("TOLLNOTE_SHIM_LINES").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[256] = {};
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return 0;
    if (strstr(text, "DCD")) bits |= TIOCM_CD;
    if (strstr(text, "CTS")) bits |= TIOCM_CTS;
    if (strstr(text, "DSR")) bits |= TIOCM_DSR;
    if (strstr(text, "RI")) bits |= TIOCM_RI;
    return bits;
}

void Log(const std::string& line) {
    const std::string path = Env("TOLLNOTE_SHIM_LOG");
    if (path.empty()) return;
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const std::string text = line + "\n";
    (void)!write(fd, text.data(), text.size());
    close(fd);
}

void SetOutputs(int bits) {
    const int changed = (bits ^ outputLines) & (TIOCM_DTR | TIOCM_RTS);
    outputLines = bits & (TIOCM_DTR | TIOCM_RTS);
    if (changed & TIOCM_DTR) Log(outputLines & TIOCM_DTR ? "DTR on" : "DTR off");
    if (changed & TIOCM_RTS) Log(outputLines & TIOCM_RTS ? "RTS on" : "RTS off");
}

// Sleeps until a line in the mask differs from what it was on entry. The
// lines file's directory is watched, so that a file replaced by rename is
// seen as well as one rewritten in place.
int WaitForChange(int fd, int mask) {
    const std::string lines = Env("TOLLNOTE_SHIM_LINES");
    const std::string dir = lines.substr(0, lines.rfind('/') + 1);
    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch < 0) return -1;
    inotify_add_watch(watch, dir.empty() ? "." : dir.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE);
    const int start = InputLines() & mask;
    int result = 0;
    for (;;) {
        if ((InputLines() & mask) != start) break;
        // The line's own descriptor reports a hang-up (POLLHUP) whatever it
        // is asked for, as a real port's TIOCMIWAIT ends with EIO.
        pollfd fds[2] = {{watch, POLLIN, 0}, {fd, 0, 0}};
        if (poll(fds, 2, -1) < 0) {
            result = -1;  // EINTR: a signal woke the waiter
            break;
        }
        if (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            errno = EIO;
            result = -1;
            break;
        }
        char events[4096];
        while (read(watch, events, sizeof events) > 0) {
        }
    }
    const int saved = errno;
    close(watch);
    errno = saved;
    return result;
}

}  // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) __THROW {
    va_list args;
    va_start(args, request);
    void* argument = va_arg(args, void*);
    va_end(args);
    IoctlFunction real = RealIoctl();

    const bool ours = (request == TIOCMGET || request == TIOCMBIS || request == TIOCMBIC || request == TIOCMSET ||
                       request == TIOCMIWAIT || request == TIOCGSERIAL || request == TIOCSSERIAL) &&
                      IsStandInDevice(fd);
    if (!ours) return real(fd, request, argument);

    switch (request) {
    case TIOCMGET:
        *static_cast<int*>(argument) = InputLines() | outputLines;
        return 0;
    case TIOCMBIS: SetOutputs(outputLines | *static_cast<int*>(argument)); return 0;
    case TIOCMBIC: SetOutputs(outputLines & ~*static_cast<int*>(argument)); return 0;
    case TIOCMSET: SetOutputs(*static_cast<int*>(argument)); return 0;
    case TIOCMIWAIT:
        if (!Env("TOLLNOTE_SHIM_NO_MIWAIT").empty()) {
            errno = EINVAL;
            return -1;
        }
        return WaitForChange(fd, int(reinterpret_cast<intptr_t>(argument)));
    case TIOCGSERIAL: {
        serial_struct* info = static_cast<serial_struct*>(argument);
        memset(info, 0, sizeof *info);
        info->type = PORT_16550A;
        info->port = 0x3F8;
        info->irq = 4;
        info->baud_base = 115200;
        return 0;
    }
    case TIOCSSERIAL: {
        const serial_struct* info = static_cast<const serial_struct*>(argument);
        char text[64];
        std::snprintf(text, sizeof text, "TIOCSSERIAL port %X irq %d", info->port, info->irq);
        Log(text);
        return real(fd, request, argument);
    }
    default: return real(fd, request, argument);
    }
}
