// The text and number helpers against small models written from their
// tables: each helper's result is built the way its description reads
// (a field of fill characters with the text copied in; digits read one by
// one into a wide number), not the way the helper computes it.
#include <cstdint>
#include <cstdio>
#include <string>

#include "console/text_helpers.h"
#include "tests/fuzz/support/fuzz_check.h"
#include "tests/fuzz/support/fuzz_input.h"

namespace {

// Widths and counts are held to what a text can hold.
std::size_t FieldWidth(int width) { return width < 0 ? 0 : width > 255 ? 255 : std::size_t(width); }

enum class Place { Left, Right, Centre };

// Start from `width` fill characters, then copy the text in.
std::string ModelField(const std::string& text, int width, char fill, Place place) {
    const std::size_t w = FieldWidth(width);
    if (text.size() > w) {
        // Too long: the first `width` characters, or the middle ones when centred.
        const std::size_t from = place == Place::Centre ? (text.size() - w) / 2 : 0;
        return text.substr(from, w);
    }
    std::string field(w, fill);
    const std::size_t at = place == Place::Left ? w - text.size()
                          : place == Place::Right ? 0
                                                  : (w - text.size()) / 2;
    field.replace(at, text.size(), text);
    return field;
}

std::string ModelIntToStrWidth(int32_t number, int width) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%ld", long(number));
    std::string text = digits;
    while (text.size() < FieldWidth(width)) text = " " + text;
    return text;
}

int DigitValue(char c, bool hex) {
    if (c >= '0' && c <= '9') return c - '0';
    if (hex && c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (hex && c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

int32_t ModelStrToLong(const std::string& text) {
    std::size_t i = text.find_first_not_of(' ');
    if (i == std::string::npos) return 0;
    int sign = 1;
    if (text[i] == '+' || text[i] == '-') sign = text[i++] == '-' ? -1 : 1;
    const bool hex = i < text.size() && text[i] == '$';
    if (hex) ++i;
    if (i == text.size()) return 0;
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        const int d = DigitValue(text[i], hex);
        if (d < 0) return 0;
        value = value * (hex ? 16 : 10) + d;
        if (value > (int64_t(1) << 40)) value = int64_t(1) << 40;  // far out of range either way
    }
    if (hex) {
        if (value > 0xFFFFFFFF) return 0;
        const int64_t pattern = int64_t(value) >= 0x80000000 ? int64_t(value) - 0x100000000 : int64_t(value);
        const int64_t negated = sign < 0 ? -pattern : pattern;
        return int32_t(negated == 0x80000000 ? -0x80000000LL : negated);
    }
    const int64_t signedValue = sign * value;
    if (signedValue < INT32_MIN || signedValue > INT32_MAX) return 0;
    return int32_t(signedValue);
}

std::string SomeNumberText(FuzzInput& in) {
    // Mostly number-like texts, so the digits and bounds get exercised.
    static constexpr char Alphabet[] = "0123456789$+- aFfG9";
    std::string text;
    const int length = in.Pick(0, 14);
    for (int i = 0; i < length; ++i) {
        const uint8_t b = in.Byte();
        text += b < 240 ? Alphabet[b % (sizeof Alphabet - 1)] : char(b);
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    while (!in.Empty()) {
        switch (in.Pick(0, 6)) {
        case 0: {
            const auto number = int32_t(in.Long());
            const int width = in.Pick(-3, 300);
            const std::string got = IntToStrWidth(number, width);
            FUZZ_CHECK_MSG(got == ModelIntToStrWidth(number, width), got);
            if (number >= 0) FUZZ_CHECK(IntToStr(number) == ModelIntToStrWidth(number, 0));
            // What the helpers write, StrToLong reads back.
            FUZZ_CHECK(StrToLong(IntToStr(number)) == number);
            break;
        }
        case 1: {
            const std::string text = in.Flag() ? SomeNumberText(in) : in.Text(255);
            const int32_t got = StrToLong(text);
            FUZZ_CHECK_MSG(got == ModelStrToLong(text), Escaped(text) + " gave " + std::to_string(got));
            break;
        }
        case 2:
        case 3:
        case 4: {
            const std::string text = in.Text(255);
            const int width = in.Pick(-3, 300);
            const char fill = char(in.Byte());
            const int which = in.Pick(0, 2);
            const std::string got = which == 0   ? PadLeft(text, width, fill)
                                    : which == 1 ? PadRight(text, width, fill)
                                                 : CentreText(text, width, fill);
            const Place place = which == 0 ? Place::Left : which == 1 ? Place::Right : Place::Centre;
            FUZZ_CHECK_MSG(got == ModelField(text, width, fill, place),
                           "helper " + std::to_string(which) + " of \"" + Escaped(text) + "\" width " +
                               std::to_string(width) + " gave \"" + Escaped(got) + "\"");
            break;
        }
        case 5: {
            const char c = char(in.Byte());
            const int count = in.Pick(-3, 300);
            FUZZ_CHECK(RepeatChar(c, count) == std::string(FieldWidth(count), c));
            break;
        }
        default: {
            const std::string text = in.Text(255);
            const std::string got = UpperCase(text);
            FUZZ_CHECK(got.size() == text.size());
            for (std::size_t i = 0; i < text.size(); ++i) {
                const auto b = uint8_t(text[i]);
                FUZZ_CHECK(uint8_t(got[i]) == (b >= 'a' && b <= 'z' ? b - 32 : b));
            }
            break;
        }
        }
    }
    return 0;
}
