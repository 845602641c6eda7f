// Output waiting for room on the caller's line. A line held by flow
// control (CTS low, a peer that stopped reading) with carrier still up must
// not park the node: while output waits the sysop's keys are read and acted
// on, the time limit and the carrier are watched, and a line that takes no
// byte for LineHeldSeconds while bytes wait for it ends the run with 99,
// whether the door waits for room or for a key: a caller who never reads
// cannot keep the run alive by typing.
#pragma once

#include <cstdint>

inline constexpr int LineHeldSeconds = 300;
// A last message to the caller (a throw-out, the time or inactivity stop)
// is given up after this long on a line that takes nothing.
inline constexpr int FinalMessageMillis = 2000;

// One wait for room on the caller's line, and the watchdogs after it.
// Called by the output path each time the transmit buffer is full.
void WaitForLineRoom();

// The key wait's part: ends the run with 99 when output has waited
// LineHeldSeconds since the line last took a byte.
void StopIfLineHeld();
// Milliseconds until that happens; -1 when no output waits.
int LineHeldMillisLeft();

// From now on output waits at most FinalMessageMillis for the line; after
// that the output path drops what is left, and everything after it.
void FinalMessageToCaller();

// While a sysop action reads the local keyboard itself (a file typed to the
// caller, which Esc stops), the wait still wakes on a key but leaves it
// for that action instead of serving it as a hotkey or keeping it.
void LineWaitLeavesLocalKeys(bool leave);
bool LineOutputAbandoned();
