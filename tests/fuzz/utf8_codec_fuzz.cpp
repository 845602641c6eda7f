// The UTF-8 codec of a caller's terminal.
//
// - Decoding any bytes, in reads that end anywhere (one of the runs in
//   place), gives the same CP437 keys and leaves the same state as the
//   bytes in one read, and what a model of well-formed UTF-8 gives (the
//   byte sequences of the Unicode standard's table): each well-formed
//   character the code page has becomes its byte, unless it is the
//   picture of a byte the door acts on; anything else is dropped without
//   taking a byte that could start something new.
// - CP437 text encoded for the caller and decoded again, in any reads, is
//   the text, NUL as the blank it shows as and DEL (sent as its picture)
//   gone.
// - The encoding is well-formed UTF-8 whose only control bytes are the
//   ones a terminal acts on (BEL, BS, TAB, LF, FF, CR, ESC), and encoding
//   a text in pieces gives the bytes of encoding it whole.
#include <cstdint>
#include <string>
#include <vector>

#include "console/utf8_codec.h"
#include "platform/terminal/cp437.h"
#include "tests/fuzz/support/fuzz_check.h"
#include "tests/fuzz/support/fuzz_input.h"
#include "tests/fuzz/support/read_splits.h"

namespace {

using Bytes = std::string;

// The decoder's keys for `bytes` in one read.
Bytes DecodeWhole(const Bytes& bytes, Utf8Decoder& decoder) {
    Bytes out(bytes.size(), '\0');
    const std::size_t n = DecodeUtf8ToCp437(decoder, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                            reinterpret_cast<uint8_t*>(out.data()));
    out.resize(n);
    return out;
}

// The same bytes in reads of the splits' sizes, each decoded where it was
// read, as the caller's line does.
Bytes DecodeInReads(const Bytes& bytes, uint32_t seed, Utf8Decoder& decoder) {
    ReadSplits splits(seed, 24);
    Bytes keys;
    std::vector<uint8_t> block;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t take = std::min(splits.Next(), bytes.size() - at);
        block.assign(bytes.begin() + long(at), bytes.begin() + long(at + take));
        const std::size_t n = DecodeUtf8ToCp437(decoder, block.data(), take, block.data());
        keys.append(reinterpret_cast<const char*>(block.data()), n);
        at += take;
    }
    return keys;
}

bool Continuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// The length of the well-formed character at `i` by the standard's table
// (the lead byte fixes the range of the second byte, the rest are plain
// continuation bytes), or 0 when none starts there.
int WellFormedLength(const Bytes& bytes, std::size_t i) {
    const auto at = [&](std::size_t k) { return uint8_t(bytes[k]); };
    const uint8_t lead = at(i);
    if (lead < 0x80) return 1;
    int length = 0;
    uint8_t low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead == 0xE0) length = 3, low = 0xA0;
    else if (lead >= 0xE1 && lead <= 0xEC) length = 3;
    else if (lead == 0xED) length = 3, high = 0x9F;
    else if (lead >= 0xEE && lead <= 0xEF) length = 3;
    else if (lead == 0xF0) length = 4, low = 0x90;
    else if (lead >= 0xF1 && lead <= 0xF3) length = 4;
    else if (lead == 0xF4) length = 4, high = 0x8F;
    if (length == 0 || i + std::size_t(length) > bytes.size() || at(i + 1) < low || at(i + 1) > high) return 0;
    for (int k = 2; k < length; ++k)
        if (!Continuation(at(i + std::size_t(k)))) return 0;
    return length;
}

char32_t CodeAt(const Bytes& bytes, std::size_t i, int length) {
    if (length == 1) return uint8_t(bytes[i]);
    char32_t code = uint8_t(bytes[i]) & (0x7F >> length);
    for (int k = 1; k < length; ++k) code = (code << 6) | (uint8_t(bytes[i + std::size_t(k)]) & 0x3F);
    return code;
}

Bytes ModelDecode(const Bytes& bytes) {
    Bytes keys;
    for (std::size_t i = 0; i < bytes.size();) {
        const int length = WellFormedLength(bytes, i);
        if (length == 0) {
            ++i;  // this byte only: the next may begin a character
            continue;
        }
        const char32_t code = CodeAt(bytes, i, length);
        const int ch = length == 1 ? int(code) : UnicodeToCp437(code);
        if (ch >= 0 && (length == 1 || !PictureActsAsControl(uint8_t(ch)))) keys += char(ch);
        i += std::size_t(length);
    }
    return keys;
}

bool SameState(const Utf8Decoder& a, const Utf8Decoder& b) {
    return a.left == b.left && (a.left == 0 || (a.code == b.code && a.length == b.length));
}

void AppendUtf8(char32_t code, Bytes& out) {
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | (code >> 6));
        out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += char(0xE0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xF0 | (code >> 18));
        out += char(0x80 | ((code >> 12) & 0x3F));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

// What a caller's terminal may send: its characters, and the broken forms
// a line or a confused client produces.
Bytes CallerBytes(FuzzInput& in) {
    if (in.Flag()) return in.Rest();
    Bytes bytes;
    while (!in.Empty() && bytes.size() < 4096) {
        switch (in.Pick(0, 7)) {
        case 0: bytes += Cp437Utf8(in.Byte()); break;                          // a character the page has
        case 1: AppendUtf8(char32_t(in.Pick(0, 0x10FFFF)), bytes); break;      // any code point, surrogates too
        case 2: AppendUtf8(char32_t(in.Pick(0x80, 0x7FF)), bytes); bytes.pop_back(); break;  // cut short
        case 3: bytes += char(0x80 | in.Pick(0, 0x3F)); break;                  // a stray continuation
        case 4: {                                                               // overlong
            const auto c = uint8_t(in.Pick(0, 0x7F));
            bytes += char(0xC0 | (c >> 6));
            bytes += char(0x80 | (c & 0x3F));
            break;
        }
        case 5: bytes += char(in.Pick(0xF5, 0xFF)); break;
        default: bytes += in.Text(8); break;
        }
    }
    return bytes;
}

// Every byte of the encoding: a control only if a terminal acts on it,
// and each character well-formed, one the code page has, never a C1 control.
void ExpectCleanEncoding(const Bytes& encoded) {
    for (std::size_t i = 0; i < encoded.size();) {
        const int length = WellFormedLength(encoded, i);
        FUZZ_CHECK_MSG(length > 0, "not UTF-8: " + Escaped(encoded.substr(i, 4)));
        const char32_t code = CodeAt(encoded, i, length);
        if (code < 0x80) {
            const bool control = code < 0x20 || code == 0x7F;
            FUZZ_CHECK_MSG(!control || code == 7 || code == 8 || code == 9 || code == 10 || code == 12 ||
                               code == 13 || code == 27,
                           "control byte " + std::to_string(code) + " sent to the caller");
        } else {
            FUZZ_CHECK_MSG(code >= 0xA0 && UnicodeToCp437(code) >= 0, "U+" + std::to_string(code));
        }
        i += std::size_t(length);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const uint32_t seed = in.Long();
    const bool roundTrip = in.Flag();

    if (roundTrip) {
        const Bytes text = in.Rest();
        Bytes whole;
        EncodeCp437AsUtf8(text, whole);
        ExpectCleanEncoding(whole);
        // In pieces, as the door writes a line in several prints.
        Bytes pieces;
        ReadSplits splits(seed, 40);
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t take = std::min(splits.Next(), text.size() - at);
            EncodeCp437AsUtf8(std::string_view(text).substr(at, take), pieces);
            at += take;
        }
        FUZZ_CHECK(pieces == whole);
        Bytes expected;
        for (char c : text)
            if (c != '\x7f') expected += c == '\0' ? ' ' : c;
        Utf8Decoder decoder;
        const Bytes back = DecodeInReads(whole, seed ^ 0x9E3779B9u, decoder);
        FUZZ_CHECK_MSG(back == expected, "\"" + Escaped(text) + "\" came back as \"" + Escaped(back) + "\"");
        FUZZ_CHECK(decoder.left == 0);
        return 0;
    }

    const Bytes bytes = CallerBytes(in);
    Utf8Decoder wholeState, readState;
    const Bytes whole = DecodeWhole(bytes, wholeState);
    const Bytes inReads = DecodeInReads(bytes, seed, readState);
    FUZZ_CHECK_MSG(inReads == whole, "\"" + Escaped(bytes) + "\": \"" + Escaped(whole) + "\" whole, \"" +
                                         Escaped(inReads) + "\" in reads");
    FUZZ_CHECK(SameState(wholeState, readState));
    const Bytes model = ModelDecode(bytes);
    FUZZ_CHECK_MSG(whole == model, "\"" + Escaped(bytes) + "\" decoded to \"" + Escaped(whole) + "\", the model has \"" +
                                       Escaped(model) + "\"");
    return 0;
}
