// The caller's line. COM n is $TOLLNOTE_COMn, or /dev/ttyS(n-1): a serial
// device on termios, an inherited socket or terminal (fd:N), or standard
// input and output (stdio), either of the last two also speaking telnet
// (line_setting.h). The driver keeps its own receive and transmit buffers;
// bytes move to and from the line whenever the program polls or waits,
// since there is no interrupt handler to do it behind our back. On a
// telnet line the buffers hold the caller's bytes: commands are gone from
// what is received, and what is queued is escaped on its way in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/serial/line_setting.h"
#include "platform/serial/serial_transfer.h"

extern ComHandle ComPort;     // nullptr in local mode
extern uint16_t ComError;     // result of the last operation, 0 = success

namespace ComErrors {
inline constexpr uint16_t OutOfMemory = 8, NoFreeSlot = 2900, BufferSize = 8901, NoUart = 8906;
// ComGetChar: an overrun, parity or framing error since the last read.
inline constexpr uint16_t ReceiveError = 1;
}

// Buffer sizes ComOpenKeep accepts; others fail with BufferSize.
inline constexpr std::size_t ComMinBuffer = 1, ComMaxBuffer = 65535;

// The device of port index 0..7: $TOLLNOTE_COM<index+1>, or /dev/ttyS<index>.
std::string ComDevicePath(int index);
// The line of port index 0..7; false when $TOLLNOTE_COM<index+1> names none.
bool ComLineSetting(int index, LineSetting& line);
// Some $TOLLNOTE_COMn names standard I/O: known before the drop file says
// which port is the caller's, so the node's terminal keeps off it.
bool ComStandardIoMayBeCaller();
// Why the last ComOpenKeep failed, for the sysop: the setting, the path or
// descriptor as tried, and the reason. Empty after a success.
const std::string& ComOpenFailureText();

enum class ComOption : uint8_t { DropOnClose = 1 };

inline constexpr uint16_t StandardUartBase[8] = {0x3F8, 0x2F8, 0x3E8, 0x2E8,
                                                 0x4220, 0x4228, 0x5220, 0x5228};

void ComSetResources(int index, uint16_t base, uint8_t irq, uint8_t vector);
int UartClassify(uint16_t base);
bool UartFifoOn(uint16_t base);
void UartSetFifo(uint16_t base, bool on, int receiveTrigger);

ComHandle ComOpenKeep(int index, std::size_t receiveSize, std::size_t transmitSize);
void ComSetHWFlow(ComHandle port, bool on, std::size_t stopAt, std::size_t resumeAt, uint8_t mask);
bool ComHasOption(ComHandle port, ComOption option);
void ComSetOption(ComHandle port, ComOption option);
void ComClearOption(ComHandle port, ComOption option);
void ComSetDTR(ComHandle port, bool on);
void ComSetRTS(ComHandle port, bool on);
bool ComCarrier(ComHandle port);

void ComClose(ComHandle port);

// For the poll loops: the descriptors bytes arrive on and leave by.
int ComFd(ComHandle port);
int ComOutFd(ComHandle port);  // the descriptor bytes leave by (ComFd but for two pipes)
// The line is a terminal (a device, or a tty handed over): termios applies.
bool ComIsTerminal(ComHandle port);
bool ComSpeaksTelnet(ComHandle port);
bool ComHungUp(ComHandle port);   // the other side went away (pty closed, EIO)

// Carrier changes on a port with modem lines, for the waits: a descriptor
// that becomes readable when DCD changes (a watcher thread sleeps in
// TIOCMIWAIT), or, where the device cannot wait for its lines, how often to
// look (ComCarrier). -1 for either when not needed: a pty has no modem
// lines, and its hang-up shows on the line's own descriptor.
int ComCarrierWakeFd(ComHandle port);
int ComCarrierPollMillis(ComHandle port);
void ComCarrierWakeTaken(ComHandle port);  // empties the wake-up after a wait

// Installed once at start: closes any port still open at program end.
void ComInstallExitHandler();
