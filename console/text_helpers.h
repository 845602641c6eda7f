// Number and text helpers. Texts hold at most 255 characters.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

inline constexpr std::size_t MaxText = 255;

std::string IntToStr(int32_t number);
std::string IntToStrWidth(int32_t number, int width);
// Bad or overflowing text also gives 0, so a caller cannot tell it from a real "0".
int32_t StrToLong(std::string_view text);
// Unlike IntToStrWidth, the padding and centring functions return exactly the clamped width,
// cutting longer text.
std::string PadLeft(std::string_view text, int width, char fill);
std::string PadRight(std::string_view text, int width, char fill);
std::string CentreText(std::string_view text, int width, char fill);
std::string RepeatChar(char c, int count);
std::string UpperCase(std::string_view text);
