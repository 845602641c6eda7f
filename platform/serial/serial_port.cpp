// Opening, preparing and closing the caller's line, its modem lines and
// options. The bytes themselves move in serial_transfer.cpp.
#include "platform/serial/serial_port.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <string>

#include "platform/process/program_exit.h"
#include "platform/process/unique_fd.h"
#include "platform/serial/serial_state.h"

ComHandle ComPort = nullptr;
uint16_t ComError = 0;

namespace {

std::string comErrorReason;

// Sets the error number and its reason together.
ComHandle OpenFailed(uint16_t error, std::string reason) {
    ComError = error;
    comErrorReason = std::move(reason);
    return nullptr;
}

constexpr int PortCount = 8;

// The base and IRQ each index uses; the standard ones until the node's
// configuration names its own.
struct PortResources {
    uint16_t base;
    uint8_t irq;
    bool custom;
};
std::array<PortResources, PortCount> resources = {{{0x3F8, 4, false},
                                                   {0x2F8, 3, false},
                                                   {0x3E8, 4, false},
                                                   {0x2E8, 3, false},
                                                   {0x4220, 0, false},
                                                   {0x4228, 0, false},
                                                   {0x5220, 0, false},
                                                   {0x5228, 0, false}}};

// The open ports, owned here: each one's state (the handle given out) and
// the device's descriptor, whose number the state keeps as fd.
struct OpenPort {
    std::unique_ptr<ComPortState> state;
    UniqueFd device;
};
std::array<OpenPort, PortCount> openPorts;

int IndexOfBase(uint16_t base) {
    for (int i = 0; i < PortCount; ++i)
        if (resources[i].base == base) return i;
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

// Custom base and IRQ from the node's configuration, applied where Linux
// lets us (a root-owned 8250 port); everywhere else the port stays as the
// kernel has it. COM3 and COM4 always keep their own resources.
void ApplyCustomResources(int index, int fd) {
    const PortResources& r = resources[index];
    if (!r.custom || index == 2 || index == 3) return;
    serial_struct info{};
    if (ioctl(fd, TIOCGSERIAL, &info) != 0) return;
    if (info.port == r.base && info.irq == r.irq) return;
    info.port = r.base;
    info.irq = r.irq;
    (void)ioctl(fd, TIOCSSERIAL, &info);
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

void CloseAllPorts() {
    for (OpenPort& open : openPorts)
        if (open.state) ComClose(open.state.get());
}

}  // namespace

std::string ComDevicePath(int index) {
    const std::string name = "TOLLNOTE_COM" + std::to_string(index + 1);
    const char* configured = std::getenv(name.c_str());
    if (configured && *configured) return configured;
    return "/dev/ttyS" + std::to_string(index);
}

void ComSetResources(int index, uint16_t base, uint8_t irq, uint8_t /*vector*/) {
    // The vector is the PC's interrupt table entry; Linux routes the IRQ itself.
    if (index < 0 || index >= PortCount) return;
    resources[index] = {base, irq, true};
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
    std::ifstream type("/sys/class/tty/" + name + "/type");
    int value = 0;
    if (!(type >> value) || value < 0) return 0;
    return value;
}

// The kernel programs the FIFO of every UART that has one.
bool UartFifoOn(uint16_t /*base*/) { return true; }
void UartSetFifo(uint16_t /*base*/, bool /*on*/, int /*receiveTrigger*/) {}

ComHandle ComOpenKeep(int index, std::size_t receiveSize, std::size_t transmitSize) {
    ComError = 0;
    comErrorReason.clear();
    if (index < 0 || index >= PortCount) return OpenFailed(ComErrors::NoUart, "no such port number");
    if (receiveSize < ComMinBuffer || receiveSize > ComMaxBuffer || transmitSize < ComMinBuffer ||
        transmitSize > ComMaxBuffer)
        return OpenFailed(ComErrors::BufferSize, "buffer size out of range");
    if (openPorts[index].state) return OpenFailed(ComErrors::NoFreeSlot, "the port is open already");
    // A refusal from here on needs no clean-up: the state and the device
    // are owned here until the port is registered.
    std::unique_ptr<ComPortState> port(new (std::nothrow) ComPortState);
    if (!port || !port->receive.Allocate(receiveSize) || !port->transmit.Allocate(transmitSize))
        return OpenFailed(ComErrors::OutOfMemory, std::strerror(ENOMEM));

    // Never the controlling terminal (a hang-up must not signal us) and no
    // wait for carrier; the descriptor stays non-blocking for the poll loops.
    const std::string path = ComDevicePath(index);
    UniqueFd device(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!device.IsOpen()) {
        const int error = errno;
        return OpenFailed(OpenFailure(error), std::strerror(error));
    }
    const int fd = device.get();
    termios found{};
    if (!isatty(fd) || tcgetattr(fd, &found) != 0)
        return OpenFailed(ComErrors::NoUart, "not a serial line (the device is not a tty)");
    ApplyCustomResources(index, fd);

    // tcsetattr reports success when any change took; read back to be sure.
    termios raw = RawKeepingLineFormat(found);
    termios applied{};
    if (tcsetattr(fd, TCSANOW, &raw) != 0 || tcgetattr(fd, &applied) != 0 || !IsRaw(applied)) {
        (void)tcsetattr(fd, TCSANOW, &found);
        return OpenFailed(ComErrors::NoFreeSlot, "the device refused raw 8-bit transfer");
    }

    port->index = index;
    port->fd = fd;
    port->saved = found;
    int bits = 0;
    port->modemLines = ioctl(fd, TIOCMGET, &bits) == 0;
    port->haveCounters = ioctl(fd, TIOCGICOUNT, &port->counters) == 0;
    openPorts[index] = OpenPort{std::move(port), std::move(device)};
    return openPorts[index].state.get();
}

// RTS/CTS in the kernel. With it on, the driver stops taking bytes from the
// device once its buffer holds stopAt, so the kernel's buffer fills and the
// kernel lowers RTS; reading on lets it raise RTS again. The resume level
// and the signal mask are the kernel's business.
void ComSetHWFlow(ComHandle port, bool on, std::size_t stopAt, std::size_t /*resumeAt*/,
                  uint8_t /*mask*/) {
    if (!port) return;
    SetCflag(*port, CRTSCTS, on);
    port->hardwareFlow = on;
    port->receiveStopAt = stopAt == 0 || stopAt > port->receive.capacity() ? port->receive.capacity()
                                                                            : stopAt;
}

// DropOnClose is the device's HUPCL: the last close then lowers DTR.
bool ComHasOption(ComHandle port, ComOption option) {
    if (!port || option != ComOption::DropOnClose) return false;
    termios t{};
    return tcgetattr(port->fd, &t) == 0 && (t.c_cflag & HUPCL);
}

void ComSetOption(ComHandle port, ComOption option) {
    if (port && option == ComOption::DropOnClose) SetCflag(*port, HUPCL, true);
}

void ComClearOption(ComHandle port, ComOption option) {
    if (port && option == ComOption::DropOnClose) SetCflag(*port, HUPCL, false);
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
    if (!port->modemLines) return true;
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
    if (ComPort == port) ComPort = nullptr;
    // Closes the device and frees the state: the handle is gone.
    if (port->index >= 0 && port->index < PortCount && openPorts[port->index].state.get() == port)
        openPorts[port->index] = OpenPort{};
}

int ComFd(ComHandle port) { return port ? port->fd : -1; }

const std::string& ComErrorReason() { return comErrorReason; }

bool ComHungUp(ComHandle port) {
    if (!port) return false;
    ComCheckHangup(*port);
    return port->hungUp;
}

void ComInstallExitHandler() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    InstallExitHandler(CloseAllPorts);
}
