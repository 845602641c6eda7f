// The PC's colour numbers (bit 0 blue, 1 green, 2 red) against the ANSI
// colour digits (bit 0 red, 1 green, 2 blue). Swapping red and blue is its
// own inverse, so the one table maps either way.
#pragma once

#include <array>
#include <cstdint>

inline constexpr std::array<uint8_t, 8> AnsiDigitOfPc = {0, 4, 2, 6, 1, 5, 3, 7};
inline constexpr const std::array<uint8_t, 8>& PcColourOfAnsiDigit = AnsiDigitOfPc;
