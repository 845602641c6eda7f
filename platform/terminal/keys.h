// The codes of the keys that line editing and the prompts act on, as the
// PC's keyboard gives them (and a caller's terminal sends them).
#pragma once

#include <cstdint>

inline constexpr uint8_t BackspaceKey = 8, EnterKey = 13, EscKey = 27, DelKey = 127;
