// Number and text helpers for fixed-width screen fields. Widths and counts
// are bytes, so every result fits in a text of 255 characters.
#include "console/text_helpers.h"

#include <algorithm>
#include <cstdint>

namespace {

// A negative width becomes 0 and one above 255 becomes 255, so callers may pass a computed width
// without checking it.
std::size_t ClampWidth(int width) { return std::size_t(std::clamp(width, 0, int(MaxText))); }

// Expects a value of 0 or more. Digits are taken from the right and put in front; the loop body
// runs before its test, so 0 gives "0" and not an empty text.
std::string Digits(int64_t magnitude) {
    std::string out;
    do {
        out.insert(out.begin(), char('0' + magnitude % 10));
        magnitude /= 10;
    } while (magnitude != 0);
    return out;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

// Only line numbers come here; a negative number still reads sensibly.
std::string IntToStr(int32_t number) { return number < 0 ? IntToStrWidth(number, 0) : Digits(number); }

std::string IntToStrWidth(int32_t number, int width) {
    // Widened before the minus is taken off: 2147483648, the magnitude of the lowest int32_t, does
    // not fit in 32 bits.
    const int64_t wide = number;
    std::string text = wide < 0 ? "-" + Digits(-wide) : Digits(wide);
    const std::size_t w = ClampWidth(width);
    // The width is a minimum and nothing is cut: -7 at width 4 gives two spaces and "-7", while
    // 12345 at width 3 stays whole.
    if (text.size() < w) text.insert(0, w - text.size(), ' ');
    return text;
}

// Takes leading spaces, one sign, an optional "$" for hex, then digits up to the very end. Any
// other character, even a trailing space, makes the whole result 0.
int32_t StrToLong(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const bool hex = i < text.size() && text[i] == '$';
    if (hex) ++i;
    if (i == text.size()) return 0;  // empty, or a sign or "$" with no digits

    uint64_t value = 0;
    for (; i < text.size(); ++i) {
        const int digit = hex ? HexValue(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
        if (digit < 0) return 0;
        value = value * (hex ? 16 : 10) + uint64_t(digit);
        // Tested after each digit, so the value is below 2^32 before the next multiplication and
        // the 64-bit sum cannot overflow, however long the text is.
        if (value > 0xFFFFFFFFull) return 0;
    }
    if (hex) {
        // The digits are a 32-bit pattern; a minus negates it with wrap-around.
        const uint32_t pattern = uint32_t(value);
        // "$FFFFFFFF" gives -1, and so does "-$1", since 0 - 1 wraps to the same pattern.
        return int32_t(negative ? 0u - pattern : pattern);
    }
    // The negative side reaches one further: "-2147483648" is accepted, "2147483648" gives 0.
    if (negative) return value <= 0x80000000ull ? int32_t(-int64_t(value)) : 0;
    return value <= 0x7FFFFFFFull ? int32_t(value) : 0;
}

std::string PadLeft(std::string_view text, int width, char fill) {
    const std::size_t w = ClampWidth(width);
    // A text too long keeps its left end here as well: "12345" at width 3 gives "123".
    if (text.size() > w) return std::string(text.substr(0, w));
    return std::string(w - text.size(), fill) + std::string(text);
}

std::string PadRight(std::string_view text, int width, char fill) {
    const std::size_t w = ClampWidth(width);
    if (text.size() > w) return std::string(text.substr(0, w));
    return std::string(text) + std::string(w - text.size(), fill);
}

std::string CentreText(std::string_view text, int width, char fill) {
    const std::size_t w = ClampWidth(width);
    // Cuts at both ends, an odd byte more at the right: "abcdefgh" at width 5 starts at (8 - 5) /
    // 2 = 1 and gives "bcdef". Padding below likewise puts the odd fill character at the right.
    if (text.size() > w) return std::string(text.substr((text.size() - w) / 2, w));
    const std::size_t before = (w - text.size()) / 2;
    return std::string(before, fill) + std::string(text) + std::string(w - text.size() - before, fill);
}

std::string RepeatChar(char c, int count) { return std::string(ClampWidth(count), c); }

std::string UpperCase(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return out;
}
