// Code page 437, the PC's character set, and its Unicode form. The
// control codes have pictures too (1 is a smiling face, 16 a triangle),
// which is how a PC screen shows them.
#pragma once

#include <cstdint>
#include <string_view>

char32_t Cp437ToUnicode(uint8_t ch);
// The glyph as UTF-8 (1 to 3 bytes); never a control byte.
std::string_view Cp437Utf8(uint8_t ch);
// The CP437 byte showing this character, or -1 when the code page has none.
int UnicodeToCp437(char32_t code);
