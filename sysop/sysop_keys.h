// The folded codes of the local two-byte keys that the sysop console
// takes for itself, and the test of whether a key is one of them.
#pragma once

#include <cstdint>

namespace SysopKeys {
inline constexpr uint8_t F1 = 187, F9 = 195, F10 = 196;
inline constexpr uint8_t AltQ = 144, AltT = 148, AltS = 159, AltG = 162, AltH = 163,
                         AltZ = 172, AltC = 174;
// Cursor-block keys; the console takes them only while Shift is held.
inline constexpr uint8_t Home = 199, Up = 200, PgUp = 201, Left = 203, Right = 205, End = 207,
                         Down = 208, PgDn = 209, Ins = 210, Del = 211;
}  // namespace SysopKeys

// True for exactly the keys the console consumes: F1..F10, Alt-C/G/H/Q/S/T/Z,
// and the cursor block with Shift held. Everything else goes to the door.
bool SysopConsumesKey(uint8_t key, bool shiftHeld);

// Acts on a consumed key (the Shift decision already made). May end the
// program: 1 for a throw-out, 96 for a hang-up.
void SysopAction(uint8_t key);
