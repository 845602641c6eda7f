// Moving bytes between the driver's buffers and the line (its other half,
// set-up, modem lines and the close, is in serial_port.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/process/wait.h"

struct ComPortState;
using ComHandle = ComPortState*;

bool ComTransReady(ComHandle port);                 // room for one more byte
void ComPutChar(ComHandle port, uint8_t byte);      // queue one byte
// Room in the transmit buffer, in the caller's bytes (on a telnet line,
// what fits even if every byte had to be escaped).
std::size_t ComTransFree(ComHandle port);
void ComPutBlock(ComHandle port, const uint8_t* bytes, std::size_t count);  // count <= free
void ComPushOut(ComHandle port);                    // hand queued bytes to the device now

bool ComCharReady(ComHandle port);
uint8_t ComGetChar(ComHandle port);
// Takes up to `room` received bytes at once; ComError as for ComGetChar.
std::size_t ComGetBlock(ComHandle port, uint8_t* out, std::size_t room);
void ComFlushIn(ComHandle port);

bool ComTxEmpty(ComHandle port);                    // driver buffer and device both idle
bool ComDrainOut(ComHandle port, int ticks);        // true when empty within the limit
bool ComOutputPending(ComHandle port);
uint64_t ComBytesSent(ComHandle port);  // bytes the device has taken since the open
void ComDiscardOutput(ComHandle port);  // drops what is queued, ours and the device's
// Adds the line to a wait: readable input, a hang-up, and with `output`
// room for more bytes.
void ComWatch(ComHandle port, WaitSet& set, bool output);
// Wait until the device takes more bytes, a byte arrives, the line hangs up,
// or the timeout passes; moves bytes both ways. Used while output waits.
void ComWaitWritable(ComHandle port, int timeoutMillis);

// write(2) calls made so far, for tests and benchmarks.
uint64_t ComWriteCalls();

// Inside the driver, for serial_port.cpp.
// Reads what the device holds into the receive buffer, as far as it has
// room; notes a hang-up and receive errors.
// `askDevice` reads even when the last wait found the line quiet (a flush).
void ComReadAvailable(ComPortState& port, bool askDevice = false);
// Checks the device for a hang-up without reading.
void ComCheckHangup(ComPortState& port);
// Takes a snapshot of the device's error counters; true when any grew.
bool ComCountersGrew(ComPortState& port);
// Moves the telnet layer's pending replies into the transmit buffer.
void ComQueueTelnetReplies(ComPortState& port);
