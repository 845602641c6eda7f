/*
 * Makes bytes fit to show on a terminal by two routes: stored text is mapped byte by byte through
 * the code page table, while host text is walked with PrintableUtf8Length deciding at each
 * position whether a whole character is copied or one byte escaped.
 */
#include "platform/terminal/printable_text.h"

#include <cstdint>

#include "platform/terminal/cp437.h"

std::string Cp437ToUtf8(std::string_view stored) {
    std::string out;
    out.reserve(stored.size());
    for (const char c : stored) out += Cp437Utf8(uint8_t(c));
    return out;
}

std::size_t PrintableUtf8Length(std::string_view bytes) {
    if (bytes.empty()) return 0;
    const auto byte = [&](std::size_t i) { return uint8_t(bytes[i]); };
    const uint8_t lead = byte(0);
    if (lead < 0x20 || lead == 0x7F) return 0;
    if (lead < 0x80) return 1;
    std::size_t length;
    char32_t code;
    // C0 and C1 are left out because they could only begin overlong forms of codes below 0x80, so
    // the two-byte case needs no overlong test later.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    if (bytes.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        code = code << 6 | (byte(i) & 0x3F);
    }
    // E0 80 AF decodes to 0x2F, below 0x800, and is refused.
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    const bool c1 = code >= 0x80 && code <= 0x9F;  // 8-bit CSI, OSC and the like
    if (overlong || surrogate || c1 || code > 0x10FFFF) return 0;
    return length;
}

std::string EscapedHostText(std::string_view bytes) {
    static constexpr char Hex[] = "0123456789abcdef";
    std::string out;
    while (!bytes.empty()) {
        const std::size_t n = PrintableUtf8Length(bytes);
        if (n > 0) {
            out.append(bytes.substr(0, n));
            bytes.remove_prefix(n);
            continue;
        }
        // Only one byte is consumed, so decoding resumes at the very next: C2 9B decodes to the C1
        // control 0x9B and comes out as \xC2\x9B.
        const auto b = uint8_t(bytes[0]);
        out += "\\x";
        out += Hex[b >> 4];
        out += Hex[b & 0xF];
        bytes.remove_prefix(1);
    }
    return out;
}
