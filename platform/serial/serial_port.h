// The caller's serial line on termios. COM n is $TOLLNOTE_COMn, or
// /dev/ttyS(n-1). The driver keeps its own receive and transmit buffers;
// bytes move to and from the device whenever the program polls or waits,
// since there is no interrupt handler to do it behind our back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct ComPortState;
using ComHandle = ComPortState*;

extern ComHandle ComPort;     // nullptr in local mode
extern uint16_t ComError;     // result of the last operation, 0 = success

// Why the last ComOpenKeep failed, in the system's words ("Permission
// denied"), for the sysop's message beside the error number.
const std::string& ComErrorReason();

namespace ComErrors {
inline constexpr uint16_t OutOfMemory = 8, NoFreeSlot = 2900, BufferSize = 8901, NoUart = 8906;
// ComGetChar: an overrun, parity or framing error since the last read.
inline constexpr uint16_t ReceiveError = 1;
}

// Buffer sizes ComOpenKeep accepts; others fail with BufferSize.
inline constexpr std::size_t ComMinBuffer = 1, ComMaxBuffer = 65535;

// The device of port index 0..7: $TOLLNOTE_COM<index+1>, or /dev/ttyS<index>.
std::string ComDevicePath(int index);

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

bool ComTransReady(ComHandle port);                 // room for one more byte
void ComPutChar(ComHandle port, uint8_t byte);      // queue one byte
std::size_t ComTransFree(ComHandle port);           // room in the transmit buffer
void ComPutBlock(ComHandle port, const uint8_t* bytes, std::size_t count);  // count <= free
void ComPushOut(ComHandle port);                    // hand queued bytes to the device now

bool ComCharReady(ComHandle port);
uint8_t ComGetChar(ComHandle port);
void ComFlushIn(ComHandle port);

bool ComTxEmpty(ComHandle port);                    // driver buffer and device both idle
bool ComDrainOut(ComHandle port, int ticks);        // true when empty within the limit
void ComClose(ComHandle port);

// For the poll loops: the device's descriptor, and whether output waits.
int ComFd(ComHandle port);
bool ComOutputPending(ComHandle port);
// Wait until the device takes more bytes, a byte arrives, the line hangs up,
// or the timeout passes; moves bytes both ways. Used while output waits.
void ComWaitWritable(ComHandle port, int timeoutMillis);
bool ComHungUp(ComHandle port);   // the other side went away (pty closed, EIO)

// Installed once at start: closes any port still open at program end.
void ComInstallExitHandler();

// write(2) calls made so far, for tests and benchmarks.
uint64_t ComWriteCalls();
