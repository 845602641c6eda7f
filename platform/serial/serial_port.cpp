// Opening, preparing and closing the caller's line, its modem lines and
// options. The bytes themselves move in serial_transfer.cpp.
#include "platform/serial/serial_port.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "platform/process/program_exit.h"
#include "platform/process/unique_fd.h"
#include "platform/serial/carrier_watch.h"
#include "platform/serial/line_setting.h"
#include "platform/serial/serial_state.h"

ComHandle ComPort = nullptr;
uint16_t ComError = 0;

namespace {

constexpr int PortCount = 8;
// How often the waits look at a carrier that cannot be waited for: a drop
// is still seen within a second.
constexpr int CarrierPollMillis = 500;

// The base and IRQ each index stands for; the standard ones until the
// node's configuration names its own. They only identify the port (by its
// base): the kernel owns the port's resources.
struct PortResources {
    uint16_t base;
    uint8_t irq;
};

// The driver's state for the run.
struct SerialDriverState {
    std::array<PortResources, PortCount> resources = {
        {{0x3F8, 4}, {0x2F8, 3}, {0x3E8, 4}, {0x2E8, 3}, {0x4220, 0}, {0x4228, 0}, {0x5220, 0}, {0x5228, 0}}};
    // The open ports, owned here; the handle given out is the state's address.
    std::array<std::unique_ptr<ComPortState>, PortCount> openPorts;
    std::string openFailure;  // why the last open was refused, for the sysop
    bool exitHandlerInstalled = false;
};
SerialDriverState driver;

int IndexOfBase(uint16_t base) {
    for (int i = 0; i < PortCount; ++i)
        if (driver.resources[i].base == base) return i;
    return -1;
}

// What an open(2) failure means to the BBS: no such serial device (202), or
// a device that is there but busy or refused to us (84).
uint16_t OpenFailure(int error) {
    switch (error) {
    case ENOENT:
    case ENXIO:
    case ENODEV:
    case ENOTDIR:
    case EISDIR:
    case ELOOP:
    case ENAMETOOLONG:
    case EIO:  // a ttyS node with no UART behind it
        return ComErrors::NoUart;
    case ENOMEM: return ComErrors::OutOfMemory;
    default: return ComErrors::NoFreeSlot;  // EBUSY (TIOCEXCL), EACCES, EPERM, ...
    }
}

// Raw 8-bit transfer: no echo, no line editing, no signal characters, no
// translation either way, no software flow control (the caller's ^S and ^Q
// are data). Speed, character size, parity, stop bits and CLOCAL stay as the
// BBS left them.
termios RawKeepingLineFormat(termios t) {
    t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY |
                   IMAXBEL | IUCLC);
    t.c_oflag &= ~OPOST;
    t.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL | ECHOPRT | ECHOKE | ICANON | ISIG |
                   IEXTEN | TOSTOP | XCASE);
    t.c_cflag |= CREAD;
    // One byte satisfies a read; with O_NONBLOCK an empty line reads as
    // EAGAIN, so that a read of 0 bytes can only mean a hang-up.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return t;
}

bool IsRaw(const termios& t) {
    return !(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)) && !(t.c_oflag & OPOST) &&
           !(t.c_iflag & (IXON | ICRNL | ISTRIP));
}

bool SetCflag(ComPortState& port, tcflag_t flag, bool on) {
    termios t{};
    if (tcgetattr(port.fd, &t) != 0) return false;
    t.c_cflag = on ? (t.c_cflag | flag) : (t.c_cflag & ~flag);
    return tcsetattr(port.fd, TCSANOW, &t) == 0;
}

void SetModemLine(ComPortState& port, int line, bool on) {
    if (!port.modemLines || port.hungUp) return;
    (void)ioctl(port.fd, on ? TIOCMBIS : TIOCMBIC, &line);
}

// The kernel's number for the terminal behind a descriptor: /dev/tty and
// /dev/console stand for another terminal, which TIOCGDEV names.
bool TerminalDevice(int fd, dev_t& device) {
    unsigned int real = 0;
    if (ioctl(fd, TIOCGDEV, &real) == 0) {
        device = dev_t(real);
        return true;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    device = st.st_rdev;
    return true;
}

// The node's own terminal, where the sysop's screen and keyboard are: the
// door's standard input or output (unless some COM setting makes standard
// I/O the caller's line), and $TOLLNOTE_CONSOLE. Taken as the caller's
// line, raw mode and flow control would land on the sysop's screen. Returns
// what the line turned out to be, or nullptr.
const char* NodeTerminalNamed(int fd) {
    struct stat line {};
    dev_t lineDevice = 0;
    const bool lineIsTerminal = TerminalDevice(fd, lineDevice);
    if (fstat(fd, &line) != 0) return nullptr;
    auto same = [&](int own) {
        struct stat st {};
        if (fstat(own, &st) == 0 && st.st_dev == line.st_dev && st.st_ino == line.st_ino) return true;
        dev_t ownDevice = 0;
        return lineIsTerminal && isatty(own) && TerminalDevice(own, ownDevice) && ownDevice == lineDevice;
    };
    if (!ComStandardIoMayBeCaller() && (same(STDIN_FILENO) || same(STDOUT_FILENO)))
        return "the node's own terminal (the door's standard input or output), not a caller's line";
    const char* console = std::getenv("TOLLNOTE_CONSOLE");
    if (console && *console) {
        const int fdConsole = open(console, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        const bool match = fdConsole >= 0 && same(fdConsole);
        if (fdConsole >= 0) close(fdConsole);
        if (match) return "the node's own terminal (TOLLNOTE_CONSOLE), not a caller's line";
    }
    return nullptr;
}

void CloseAllPorts() {
    for (auto& port : driver.openPorts)
        if (port) ComClose(port.get());
}

std::string SettingName(int index) { return "TOLLNOTE_COM" + std::to_string(index + 1); }

// The sysop's setting for port `index`, or nullptr when it is unset or
// empty (the port is then the device of the same number). One look at the
// environment: it is read for every port at start-up, and each look walks
// the whole environment.
const char* ConfiguredSetting(int index) {
    const char* configured = std::getenv(SettingName(index).c_str());
    return configured && *configured ? configured : nullptr;
}

std::string DefaultDevicePath(int index) { return "/dev/ttyS" + std::to_string(index); }

// The setting as the sysop wrote it, for the messages.
std::string SettingText(int index) {
    if (const char* value = ConfiguredSetting(index)) return SettingName(index) + "=" + value;
    return DefaultDevicePath(index) + " (" + SettingName(index) + " not set)";
}

uint16_t Refused(uint16_t code, int index, const std::string& what) {
    driver.openFailure = SettingText(index) + ": " + what;
    return code;
}

uint16_t RefusedErrno(uint16_t code, int index, const std::string& what, int error) {
    return Refused(code, index, what + " (" + std::strerror(error) + ")");
}

bool IsSocket(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// A descriptor of the driver's own on the file behind an inherited one, so
// that O_NONBLOCK never reaches the description the BBS shares (a dying
// door would leave the BBS's copy non-blocking). A socket cannot be opened
// again: it is read and written with MSG_DONTWAIT instead.
int OpenAgain(int inherited, int access) {
    const std::string path = "/proc/self/fd/" + std::to_string(inherited);
    return open(path.c_str(), access | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

bool SameTerminal(int a, int b) {
    struct stat sa {}, sb {};
    return isatty(a) && isatty(b) && fstat(a, &sa) == 0 && fstat(b, &sb) == 0 &&
           sa.st_rdev == sb.st_rdev;
}

uint16_t OpenDevice(ComPortState& port, const std::string& path) {
    // Never the controlling terminal (a hang-up must not signal us) and no
    // wait for carrier; the descriptor stays non-blocking for the poll loops.
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        return RefusedErrno(OpenFailure(error), port.index, "cannot open " + path, error);
    }
    port.ownedIn.Reset(fd);
    port.fd = port.outFd = fd;
    if (!isatty(fd)) return Refused(ComErrors::NoUart, port.index, path + " is not a terminal device");
    port.tty = true;
    return 0;
}

// A TCP connection sends each echo at once: with Nagle's algorithm a
// second small write waits for the first's acknowledgement, which the
// caller's side delays (40 ms) until it has something to send. The BBS's
// setting comes back at the close.
void SendAtOnce(ComPortState& port, int fd) {
    int protocol = 0, noDelay = 0;
    socklen_t size = sizeof protocol;
    if (getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &size) != 0 || protocol != IPPROTO_TCP) return;
    size = sizeof noDelay;
    if (getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &size) != 0 || noDelay) return;
    const int on = 1;
    if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0) port.savedNoDelay = noDelay;
}

void RestoreSendDelay(const ComPortState& port) {
    if (port.savedNoDelay < 0) return;
    (void)setsockopt(port.outFd, IPPROTO_TCP, TCP_NODELAY, &port.savedNoDelay, sizeof port.savedNoDelay);
}

// fd:N: a connected socket, or a terminal.
uint16_t AttachDescriptor(ComPortState& port, int inherited) {
    const std::string name = "descriptor " + std::to_string(inherited);
    if (fcntl(inherited, F_GETFD) < 0) {
        const int error = errno;
        return RefusedErrno(ComErrors::NoUart, port.index, name + " is not open", error);
    }
    if (IsSocket(inherited)) {
        port.fd = port.outFd = inherited;
        port.socketIn = port.socketOut = true;
        return 0;
    }
    if (!isatty(inherited))
        return Refused(ComErrors::NoUart, port.index, name + " is neither a socket nor a terminal");
    const int fd = OpenAgain(inherited, O_RDWR);
    if (fd < 0) {
        const int error = errno;
        return RefusedErrno(OpenFailure(error), port.index, "cannot open " + name + " again", error);
    }
    port.ownedIn.Reset(fd);
    port.fd = port.outFd = fd;
    port.tty = true;
    return 0;
}

// One direction of standard I/O: a socket as it is, anything else opened
// again for our own flags.
uint16_t AttachStandard(ComPortState& port, int inherited, int access, int& fd, UniqueFd& owned,
                        bool& socket) {
    const std::string name = inherited == STDIN_FILENO ? "standard input" : "standard output";
    if (fcntl(inherited, F_GETFD) < 0) {
        const int error = errno;
        return RefusedErrno(ComErrors::NoUart, port.index, name + " is not open", error);
    }
    if (IsSocket(inherited)) {
        fd = inherited;
        socket = true;
        return 0;
    }
    fd = OpenAgain(inherited, access);
    if (fd < 0) {
        const int error = errno;
        return RefusedErrno(OpenFailure(error), port.index, "cannot open " + name + " again", error);
    }
    owned.Reset(fd);
    return 0;
}

uint16_t AttachStandardIo(ComPortState& port) {
    // A terminal on both (an ssh login's pty) is one line, read and written
    // through one descriptor, with its settings kept and restored.
    if (SameTerminal(STDIN_FILENO, STDOUT_FILENO)) {
        const uint16_t error =
            AttachStandard(port, STDIN_FILENO, O_RDWR, port.fd, port.ownedIn, port.socketIn);
        if (error != 0) return error;
        port.outFd = port.fd;
        port.tty = true;
        return 0;
    }
    uint16_t error = AttachStandard(port, STDIN_FILENO, O_RDONLY, port.fd, port.ownedIn, port.socketIn);
    if (error == 0)
        error = AttachStandard(port, STDOUT_FILENO, O_WRONLY, port.outFd, port.ownedOut, port.socketOut);
    if (error == 0 && port.fd >= 0 && isatty(port.fd)) port.tty = true;
    return error;
}

void ReleaseDescriptors(ComPortState& port) {
    port.ownedOut.Reset();
    port.ownedIn.Reset();
    port.fd = port.outFd = -1;
}

// Raw 8-bit transfer on a terminal line, read back to be sure: tcsetattr
// reports success when any one change took.
uint16_t MakeRaw(ComPortState& port) {
    // Nothing is changed on the line before this test: the node's own
    // terminal keeps its settings.
    if (const char* what = NodeTerminalNamed(port.fd)) return Refused(ComErrors::NoUart, port.index, what);
    termios found{};
    if (tcgetattr(port.fd, &found) != 0) {
        const int error = errno;
        return RefusedErrno(ComErrors::NoUart, port.index, "cannot read the line's settings", error);
    }
    termios raw = RawKeepingLineFormat(found);
    termios applied{};
    if (tcsetattr(port.fd, TCSANOW, &raw) != 0 || tcgetattr(port.fd, &applied) != 0 || !IsRaw(applied)) {
        (void)tcsetattr(port.fd, TCSANOW, &found);
        return Refused(ComErrors::NoFreeSlot, port.index, "the line refused raw 8-bit settings");
    }
    port.saved = found;
    int bits = 0;
    port.modemLines = ioctl(port.fd, TIOCMGET, &bits) == 0;
    port.haveCounters = ioctl(port.fd, TIOCGICOUNT, &port.counters) == 0;
    if (port.modemLines) (void)CarrierWatchStart(port);
    return 0;
}

uint16_t AttachLine(ComPortState& port, const LineSetting& line) {
    uint16_t error = 0;
    switch (line.kind) {
    case LineKind::Device: error = OpenDevice(port, line.path); break;
    case LineKind::Descriptor: error = AttachDescriptor(port, line.fd); break;
    case LineKind::StandardIo: error = AttachStandardIo(port); break;
    }
    if (error == 0 && port.tty) error = MakeRaw(port);
    if (error != 0) return error;
    if (port.socketOut) SendAtOnce(port, port.outFd);
    if (line.telnet) {
        port.telnet = true;
        TelnetStart(port.telnetState);
        ComQueueTelnetReplies(port);
    }
    return 0;
}

}  // namespace

bool ComLineSetting(int index, LineSetting& line) {
    if (const char* configured = ConfiguredSetting(index)) return ParseLineSetting(configured, line);
    line = LineSetting{};
    line.path = DefaultDevicePath(index);
    return true;
}

const std::string& ComOpenFailureText() { return driver.openFailure; }

bool ComStandardIoMayBeCaller() {
    // One walk over the environment for all the ports (a getenv for each
    // would walk it eight times); an unset port is a device, never standard
    // I/O. The first entry of a name counts, as for getenv.
    std::array<bool, PortCount> seen{};
    constexpr std::string_view prefix = "TOLLNOTE_COM";
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view text = *entry;
        if (!text.starts_with(prefix) || text.size() < prefix.size() + 2 || text[prefix.size() + 1] != '=') continue;
        const int index = text[prefix.size()] - '1';
        if (index < 0 || index >= PortCount || seen[std::size_t(index)]) continue;
        seen[std::size_t(index)] = true;
        const std::string_view value = text.substr(prefix.size() + 2);
        LineSetting line;
        if (!value.empty() && ParseLineSetting(value, line) && line.kind == LineKind::StandardIo) return true;
    }
    return false;
}

std::string ComDevicePath(int index) {
    if (const char* configured = ConfiguredSetting(index)) return configured;
    return DefaultDevicePath(index);
}

// Recorded, never written to the device (no TIOCSSERIAL): Linux sets a
// port's base and IRQ itself, changing them needs CAP_SYS_ADMIN, and a
// DOS-era address written into a live port would outlast the door. The
// vector is the PC's interrupt table entry, which Linux has no use for.
void ComSetResources(int index, uint16_t base, uint8_t irq, uint8_t /*vector*/) {
    if (index < 0 || index >= PortCount) return;
    driver.resources[index] = {base, irq};
}

// The UART's type as the kernel knows it (1 8250, 2 16450, 3 16550,
// 4 16550A, ...), read from sysfs so that the device is not opened and
// closed here: a last close with HUPCL set would hang up the caller. 0 when
// unknown, as for a pty or a USB adapter.
int UartClassify(uint16_t base) {
    int index = IndexOfBase(base);
    if (index < 0) return 0;
    char real[PATH_MAX];
    if (!realpath(ComDevicePath(index).c_str(), real)) return 0;
    std::string device(real);
    std::string name = device.substr(device.rfind('/') + 1);
    // read(2), not a stream: the first stream of a run sets up the C++
    // locale, which costs the start-up more than the rest of this lookup.
    UniqueFd type(::open(("/sys/class/tty/" + name + "/type").c_str(), O_RDONLY | O_CLOEXEC));
    char text[16] = {};
    if (!type.IsOpen() || read(type.get(), text, sizeof text - 1) <= 0) return 0;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || value < 0 || value > 0xFFFF) return 0;
    return int(value);
}

// The kernel programs the FIFO of every UART that has one.
bool UartFifoOn(uint16_t /*base*/) { return true; }
void UartSetFifo(uint16_t /*base*/, bool /*on*/, int /*receiveTrigger*/) {}

ComHandle ComOpenKeep(int index, std::size_t receiveSize, std::size_t transmitSize) {
    ComError = 0;
    driver.openFailure.clear();
    if (index < 0 || index >= PortCount) {
        ComError = ComErrors::NoUart;
        return nullptr;
    }
    if (receiveSize < ComMinBuffer || receiveSize > ComMaxBuffer || transmitSize < ComMinBuffer ||
        transmitSize > ComMaxBuffer) {
        ComError = ComErrors::BufferSize;
        return nullptr;
    }
    if (driver.openPorts[index]) {
        ComError = ComErrors::NoFreeSlot;
        return nullptr;
    }
    // Owned here until registered, so a refusal frees the state by itself.
    std::unique_ptr<ComPortState> port(new (std::nothrow) ComPortState);
    if (!port || !port->receive.Allocate(receiveSize) || !port->transmit.Allocate(transmitSize)) {
        ComError = ComErrors::OutOfMemory;
        return nullptr;
    }

    LineSetting line;
    if (!ComLineSetting(index, line)) {
        ComError = Refused(ComErrors::NoUart, index, "not a line; use " + std::string(LineSettingForms));
        return nullptr;
    }
    port->index = index;
    ComError = AttachLine(*port, line);
    if (ComError != 0) return nullptr;  // the descriptors it opened close with the state
    driver.openPorts[index] = std::move(port);
    return driver.openPorts[index].get();
}

// RTS/CTS in the kernel. With it on, the driver stops taking bytes from the
// device once its buffer holds stopAt, so the kernel's buffer fills and the
// kernel lowers RTS; reading on lets it raise RTS again. The resume level
// and the signal mask are the kernel's business.
void ComSetHWFlow(ComHandle port, bool on, std::size_t stopAt, std::size_t /*resumeAt*/,
                  uint8_t /*mask*/) {
    if (!port) return;
    if (port->tty) SetCflag(*port, CRTSCTS, on);
    port->hardwareFlow = on;
    port->receiveStopAt = stopAt == 0 || stopAt > port->receive.capacity() ? port->receive.capacity()
                                                                            : stopAt;
}

// DropOnClose is a terminal's HUPCL: the last close then lowers DTR. On a
// socket the close shuts the connection down; on pipes it changes nothing.
bool ComHasOption(ComHandle port, ComOption option) {
    if (!port || option != ComOption::DropOnClose) return false;
    if (!port->tty) return port->dropOnClose;
    termios t{};
    return tcgetattr(port->fd, &t) == 0 && (t.c_cflag & HUPCL);
}

void ComSetOption(ComHandle port, ComOption option) {
    if (!port || option != ComOption::DropOnClose) return;
    if (port->tty)
        SetCflag(*port, HUPCL, true);
    else
        port->dropOnClose = true;
}

void ComClearOption(ComHandle port, ComOption option) {
    if (!port || option != ComOption::DropOnClose) return;
    if (port->tty)
        SetCflag(*port, HUPCL, false);
    else
        port->dropOnClose = false;
}

void ComSetDTR(ComHandle port, bool on) {
    if (port) SetModemLine(*port, TIOCM_DTR, on);
}

void ComSetRTS(ComHandle port, bool on) {
    if (port) SetModemLine(*port, TIOCM_RTS, on);
}

bool ComCarrier(ComHandle port) {
    if (!port) return false;
    ComCheckHangup(*port);
    if (port->hungUp) return false;
    // Without modem lines (a pty) the line has carrier until it hangs up.
    if (!port->modemLines) return true;  // also every socket and pipe
    int bits = 0;
    if (ioctl(port->fd, TIOCMGET, &bits) != 0) {
        if (errno == EIO) ComMarkHungUp(*port);
        return !port->hungUp;
    }
    return (bits & TIOCM_CD) != 0;
}

// Puts the settings found at open back, all but HUPCL, which stays as
// DropOnClose says: restoring a HUPCL the BBS had set would make our close
// drop DTR and hang up the caller the BBS still wants. Output still queued
// is discarded; the drain before the close had its chance.
void ComClose(ComHandle port) {
    if (!port) return;
    CarrierWatchStop(*port);
    if (port->tty) {
        termios now{};
        const bool drop = tcgetattr(port->fd, &now) == 0 && (now.c_cflag & HUPCL);
        if (drop) {
            SetModemLine(*port, TIOCM_DTR, false);
            SetModemLine(*port, TIOCM_RTS, false);
        }
        termios restore = port->saved;
        restore.c_cflag = drop ? (restore.c_cflag | HUPCL) : (restore.c_cflag & ~HUPCL);
        // What a UART still holds after the drain is thrown away, or the close
        // would wait for it (up to the kernel's 30 s closing_wait under flow
        // control). Only then: on a pty the flush would discard bytes already
        // handed over that the other side has not read yet.
        int queued = 0;
        if (ioctl(port->fd, TIOCOUTQ, &queued) == 0 && queued > 0) (void)tcflush(port->fd, TCOFLUSH);
        (void)tcsetattr(port->fd, TCSANOW, &restore);
    } else if (!port->dropOnClose) {
        RestoreSendDelay(*port);
    } else {
        // The sysop hung up: the BBS must see the caller gone, though it
        // still holds the connection itself.
        if (port->socketIn) (void)shutdown(port->fd, SHUT_RDWR);
        if (port->socketOut && port->outFd != port->fd) (void)shutdown(port->outFd, SHUT_RDWR);
    }
    // An inherited descriptor stays open: the connection is the BBS's.
    ReleaseDescriptors(*port);
    if (ComPort == port) ComPort = nullptr;
    if (port->index >= 0 && port->index < PortCount && driver.openPorts[port->index].get() == port)
        driver.openPorts[port->index].reset();
}

int ComFd(ComHandle port) { return port ? port->fd : -1; }
int ComOutFd(ComHandle port) { return port ? port->outFd : -1; }
bool ComIsTerminal(ComHandle port) { return port && port->tty; }
bool ComSpeaksTelnet(ComHandle port) { return port && port->telnet; }

int ComCarrierWakeFd(ComHandle port) { return port ? port->carrierWatch.wakeFd : -1; }

int ComCarrierPollMillis(ComHandle port) {
    if (!port || !port->modemLines || port->hungUp) return -1;
    const CarrierWatchState& watch = port->carrierWatch;
    return watch.running && !watch.refused.load() ? -1 : CarrierPollMillis;
}

void ComCarrierWakeTaken(ComHandle port) {
    if (!port || port->carrierWatch.wakeFd < 0) return;
    uint64_t count = 0;
    (void)!read(port->carrierWatch.wakeFd, &count, sizeof count);
}

bool ComHungUp(ComHandle port) {
    if (!port) return false;
    ComCheckHangup(*port);
    return port->hungUp;
}

void ComInstallExitHandler() {
    if (driver.exitHandlerInstalled) return;
    driver.exitHandlerInstalled = true;
    InstallExitHandler(CloseAllPorts);
}
