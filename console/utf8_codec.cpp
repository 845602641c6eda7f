#include "console/utf8_codec.h"

#include <array>

#include "platform/terminal/cp437.h"

namespace {

struct Utf8Form {
    std::array<char, 3> bytes{};
    uint8_t size = 0;
};

bool TerminalControl(uint8_t byte) {
    switch (byte) {
    case 7: case 8: case 9: case 10: case 12: case 13: case 27: return true;
    default: return false;
    }
}

std::array<Utf8Form, 256> MakeForms() {
    std::array<Utf8Form, 256> forms{};
    for (int i = 0; i < 256; ++i) {
        const uint8_t byte = uint8_t(i);
        const std::string_view glyph =
            TerminalControl(byte) ? std::string_view(reinterpret_cast<const char*>(&byte), 1)
                                  : Cp437Utf8(byte);
        for (std::size_t k = 0; k < glyph.size(); ++k) forms[i].bytes[k] = glyph[k];
        forms[i].size = uint8_t(glyph.size());
    }
    return forms;
}

const std::array<Utf8Form, 256>& Forms() {
    static const std::array<Utf8Form, 256> forms = MakeForms();
    return forms;
}

// Plain ASCII text, the usual case, copies through unchanged.
bool Verbatim(uint8_t byte) { return (byte >= 0x20 && byte < 0x7F) || TerminalControl(byte); }

// The shortest form each length may stand for: anything below is overlong.
constexpr char32_t LengthMinimum[5] = {0, 0, 0x80, 0x800, 0x10000};

// A finished character in CP437, or -1 when it has none, is not valid, or
// is the picture of a byte the door acts on.
int FinishedCharacter(const Utf8Decoder& d) {
    if (d.code < LengthMinimum[d.length] || d.code > 0x10FFFF) return -1;
    if (d.code >= 0xD800 && d.code <= 0xDFFF) return -1;
    const int ch = UnicodeToCp437(d.code);
    if (ch >= 0 && PictureActsAsControl(uint8_t(ch))) return -1;
    return ch;
}

}  // namespace

bool PictureActsAsControl(uint8_t byte) { return TerminalControl(byte) || byte == 127; }

void EncodeCp437AsUtf8(std::string_view text, std::string& out) {
    const std::array<Utf8Form, 256>& forms = Forms();
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t end = i;
        while (end < text.size() && Verbatim(uint8_t(text[end]))) ++end;
        out.append(text.data() + i, end - i);
        for (i = end; i < text.size() && !Verbatim(uint8_t(text[i])); ++i) {
            const Utf8Form& f = forms[uint8_t(text[i])];
            out.append(f.bytes.data(), f.size);
        }
    }
}

std::size_t DecodeUtf8ToCp437(Utf8Decoder& d, const uint8_t* in, std::size_t count, uint8_t* out) {
    std::size_t written = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const uint8_t byte = in[i];
        if (d.left > 0) {
            if ((byte & 0xC0) == 0x80) {
                d.code = (d.code << 6) | (byte & 0x3F);
                if (--d.left == 0) {
                    const int ch = FinishedCharacter(d);
                    if (ch >= 0) out[written++] = uint8_t(ch);
                }
                continue;
            }
            // Cut short: the sequence so far is dropped, this byte starts afresh.
            d.left = 0;
        }
        if (byte < 0x80) {
            out[written++] = byte;
        } else if (byte >= 0xC2 && byte <= 0xDF) {
            d = {char32_t(byte & 0x1F), 1, 2};
        } else if (byte >= 0xE0 && byte <= 0xEF) {
            d = {char32_t(byte & 0x0F), 2, 3};
        } else if (byte >= 0xF0 && byte <= 0xF4) {
            d = {char32_t(byte & 0x07), 3, 4};
        }
        // A stray continuation byte, 0xC0, 0xC1 or 0xF5..0xFF: never valid.
    }
    return written;
}
