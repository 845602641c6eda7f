// The folded codes of the local two-byte keys that the sysop console
// takes for itself.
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
