// The node's key decoder with fuzzed bytes and fuzzed pauses between them.
//
// Random bytes: once the Esc timeout has passed after the last byte,
// nothing is left pending, and the keys come out of the byte interface
// as the BIOS hands them (a character, or 0 and a scan code).
//
// Tokens: the stream is built from pieces that each decode alone as one
// complete match (a key, or an unknown sequence that gives nothing) and
// lone Escs. Joined, every piece must decode as it does alone, so an
// unknown sequence is discarded whole and never eats what follows; a lone
// Esc followed within the timeout by a piece is that piece's Alt form
// (decoded as the pair alone), and one followed by a pause is Esc.
//
// Text: UTF-8 of any code point, cut sequences, stray continuation and
// other high bytes, among plain characters. The keys are those of a model
// of UTF-8 by its lead bytes (C2..DF two bytes, E0..EF three, F0..F4 four,
// each followed by continuation bytes 80..BF): a whole sequence is its
// CP437 character, or nothing when CP437 lacks it or it pictures a control
// code; any other high byte is what it is alone (a Meta key).
#include <cstdint>
#include <string>
#include <vector>

#include "platform/terminal/cp437.h"
#include "platform/terminal/key_decoder.h"
#include "tests/fuzz/support/fuzz_check.h"
#include "tests/fuzz/support/fuzz_input.h"

namespace {

constexpr char Esc = 0x1b;

struct Timed {
    KeyDecoder decoder;
    int64_t now = 1000;
    std::vector<BiosKey> keys;

    // The keyboard looks at the clock before each byte it reads.
    void Feed(uint8_t byte, int pauseMillis) {
        now += pauseMillis;
        KeyDecoderExpire(decoder, now);
        KeyDecoderFeed(decoder, byte, now);
        Take();
    }
    void Settle(int pauseMillis) {
        now += pauseMillis;
        KeyDecoderExpire(decoder, now);
        Take();
    }
    void Take() {
        BiosKey key;
        while (KeyDecoderTake(decoder, key)) keys.push_back(key);
    }
};

std::string Describe(const std::vector<BiosKey>& keys) {
    std::string out;
    for (const BiosKey& k : keys)
        out += "[" + std::to_string(k.ascii) + "," + std::to_string(k.scan) + (k.shift ? ",S" : "") + "]";
    return out;
}

// The keys of bytes that arrive together, and whether they form exactly
// one match: nothing resolved before the last byte, nothing left after it.
bool OneMatch(const std::string& bytes, std::vector<BiosKey>& keys) {
    KeyDecoder decoder;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        KeyDecoderFeed(decoder, uint8_t(bytes[i]), 0);
        const bool last = i + 1 == bytes.size();
        if (decoder.partialSize != (last ? 0 : int(i + 1))) return false;
    }
    BiosKey key;
    while (KeyDecoderTake(decoder, key)) keys.push_back(key);
    return keys.size() <= 1;
}

std::string Utf8(uint32_t code) {
    std::string s;
    if (code < 0x800) {
        s += char(0xC0 | (code >> 6));
        s += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        s += char(0xE0 | (code >> 12));
        s += char(0x80 | ((code >> 6) & 0x3F));
        s += char(0x80 | (code & 0x3F));
    } else {
        s += char(0xF0 | (code >> 18));
        s += char(0x80 | ((code >> 12) & 0x3F));
        s += char(0x80 | ((code >> 6) & 0x3F));
        s += char(0x80 | (code & 0x3F));
    }
    return s;
}

std::string Parameters(FuzzInput& in) {
    static const char* const pieces[] = {"1", "2", "3", "5", "6", "11", "15", "17", "23", "24", "25", "34",
                                         ";", ";2", ";3", ";5", ";8", ":", "99", "1000"};
    std::string params;
    const int count = in.Pick(0, 4);
    for (int i = 0; i < count; ++i) params += pieces[in.Byte() % (sizeof pieces / sizeof pieces[0])];
    return params;
}

char Final(FuzzInput& in) {
    static const char finals[] = "ABCDHFPQRSZabcd~$^@MEGjyz";
    const uint8_t b = in.Byte();
    return b < 200 ? finals[b % (sizeof finals - 1)] : char(0x40 + b % 0x3F);
}

// One candidate piece: a lone Esc (empty string here), or bytes.
std::string Piece(FuzzInput& in, bool& loneEsc) {
    loneEsc = false;
    switch (in.Pick(0, 7)) {
    case 0: {
        char c = char(in.Byte() & 0x7F);
        return std::string(1, c == Esc ? 'e' : c);
    }
    case 1: return Utf8(uint32_t(in.Pick(0x80, 0x2FFF)));
    case 2: {
        static const char markers[] = "<=>?";
        std::string s = "\x1b[";
        if (in.Pick(0, 5) == 0) s += markers[in.Byte() % 4];
        return s + Parameters(in) + Final(in);
    }
    case 3: {
        std::string s = "\x1bO";
        if (in.Flag()) s += char('0' + in.Pick(1, 9));
        return s + Final(in);
    }
    case 4: return std::string("\x1b[[") + char(in.Pick(0x20, 0x7e));
    case 5: return std::string(1, char(in.Pick(0x80, 0xC1)));  // Meta, not UTF-8
    case 6: return std::string("\x1b") + char(in.Pick(0x21, 0x7e));  // an Alt key, or Esc and a character
    default: loneEsc = true; return std::string(1, Esc);
    }
}

void RandomBytes(FuzzInput& in) {
    Timed t;
    while (!in.Empty()) {
        const uint8_t byte = in.Byte();
        t.Feed(byte, in.Pick(0, 3) == 0 ? in.Pick(0, 120) : 0);
        FUZZ_CHECK(t.decoder.partialSize <= int(t.decoder.partial.size()));
    }
    t.Settle(EscapeTimeoutMillis);
    FUZZ_CHECK(t.decoder.partialSize == 0);
    FUZZ_CHECK(KeyDecoderDeadline(t.decoder) == -1);

    // The same keys through the byte interface, as GetKey reads them.
    Timed again = t;
    again.keys.clear();
    for (const BiosKey& key : t.keys) {
        FUZZ_CHECK(again.decoder.count == 0);
        again.decoder.queue[0] = key;
        again.decoder.head = 0;
        again.decoder.count = 1;
        FUZZ_CHECK(KeyDecoderByteReady(again.decoder));
        const uint8_t first = KeyDecoderReadByte(again.decoder);
        FUZZ_CHECK(first == key.ascii);
        if (first == 0) {
            FUZZ_CHECK(KeyDecoderByteReady(again.decoder));
            FUZZ_CHECK(KeyDecoderReadByte(again.decoder) == key.scan);
        }
        FUZZ_CHECK(again.decoder.shift == key.shift);
        FUZZ_CHECK(!KeyDecoderByteReady(again.decoder));
    }
}

void JoinedPieces(FuzzInput& in) {
    Timed t;
    std::vector<BiosKey> expected;
    std::string stream;
    bool escWaiting = false;  // a lone Esc whose meaning the next piece decides
    int pieces = 0;
    while (!in.Empty() && pieces < 150) {
        bool lone = false;
        std::string piece = Piece(in, lone);
        // After a lone Esc, "[" or "O" would start a sequence with it.
        if (escWaiting && (piece == "[" || piece == "O")) continue;
        std::vector<BiosKey> alone;
        if (!lone && !OneMatch(piece, alone)) continue;
        const int pause = in.Flag() ? in.Pick(0, 2 * EscapeTimeoutMillis) : 0;
        if (escWaiting) {
            if (pause >= EscapeTimeoutMillis || lone) {
                expected.push_back(BiosKey{27, 0, false});
            } else {
                KeyDecoder d;
                for (char c : "\x1b" + piece) KeyDecoderFeed(d, uint8_t(c), 0);
                FUZZ_CHECK_MSG(d.partialSize == 0, "Esc and " + Escaped(piece) + " left bytes pending");
                std::vector<BiosKey> pair;
                BiosKey k;
                while (KeyDecoderTake(d, k)) pair.push_back(k);
                // Esc before a cursor or function key's sequence is that key with Alt: one key again.
                const bool sequence = piece.size() > 2 && piece[0] == Esc && (piece[1] == '[' || piece[1] == 'O');
                if (sequence && alone.size() == 1 && alone[0].ascii == 0)
                    FUZZ_CHECK_MSG(pair.size() == 1 && pair[0].ascii == 0 && pair[0].scan != 0,
                                   "Esc and " + Escaped(piece) + " gave " + Describe(pair));
                expected.insert(expected.end(), pair.begin(), pair.end());
                alone.clear();
            }
        }
        if (!lone) expected.insert(expected.end(), alone.begin(), alone.end());
        escWaiting = lone;
        // Bytes inside a piece come closer together than the timeout.
        for (std::size_t i = 0; i < piece.size(); ++i)
            t.Feed(uint8_t(piece[i]), i == 0 ? pause : in.Pick(0, EscapeTimeoutMillis - 1));
        stream += piece;
        ++pieces;
    }
    if (escWaiting) expected.push_back(BiosKey{27, 0, false});
    t.Settle(EscapeTimeoutMillis);
    FUZZ_CHECK(t.decoder.partialSize == 0);
    FUZZ_CHECK_MSG(t.keys == expected, Escaped(stream) + "\n  decoded " + Describe(t.keys) + "\n  expected " +
                                           Describe(expected));
}

int Utf8LengthByLead(uint8_t lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

std::vector<BiosKey> TextModel(const std::string& bytes) {
    std::vector<BiosKey> keys;
    for (std::size_t i = 0; i < bytes.size();) {
        const uint8_t lead = uint8_t(bytes[i]);
        const std::size_t length = std::size_t(Utf8LengthByLead(lead));
        bool whole = length > 0 && i + length <= bytes.size();
        for (std::size_t j = 1; whole && j < length; ++j) whole = (uint8_t(bytes[i + j]) & 0xC0) == 0x80;
        if (!whole) {
            const std::vector<BiosKey> alone = DecodeKeys(bytes.substr(i, 1));
            keys.insert(keys.end(), alone.begin(), alone.end());
            ++i;
            continue;
        }
        char32_t code = lead & (0xFF >> (length + 1));
        for (std::size_t j = 1; j < length; ++j) code = (code << 6) | (uint8_t(bytes[i + j]) & 0x3F);
        const int ch = UnicodeToCp437(code);
        if (ch >= 0x20 && ch != 0x7f) keys.push_back(BiosKey{uint8_t(ch), 0, false});
        i += length;
    }
    return keys;
}

void Text(FuzzInput& in) {
    std::string stream;
    while (!in.Empty() && stream.size() < 600) {
        switch (in.Pick(0, 5)) {
        case 0: stream += Utf8(uint32_t(in.Pick(0x80, 0x10FFFF))); break;
        case 1: stream += Utf8(Cp437ToUnicode(uint8_t(in.Pick(0x80, 0xFF)))); break;  // a glyph CP437 has
        case 2: {
            std::string cut = Utf8(uint32_t(in.Pick(0x80, 0x10FFFF)));
            cut.resize(std::size_t(in.Pick(1, int(cut.size()) - 1)));
            stream += cut;
            break;
        }
        case 3: stream += char(in.Pick(0x80, 0xFF)); break;  // any high byte, alone
        case 4: stream += char(in.Pick(0x80, 0xBF)); break;  // a continuation byte, stray
        default: stream += char(in.Pick(0x20, 0x7E)); break;
        }
    }
    Timed t;
    // Bytes of one burst of text, each within the Esc timeout of the last.
    for (char c : stream) t.Feed(uint8_t(c), in.Pick(0, EscapeTimeoutMillis - 1));
    t.Settle(EscapeTimeoutMillis);
    FUZZ_CHECK(t.decoder.partialSize == 0);
    const std::vector<BiosKey> expected = TextModel(stream);
    FUZZ_CHECK_MSG(t.keys == expected, Escaped(stream) + "\n  decoded " + Describe(t.keys) + "\n  expected " +
                                           Describe(expected));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const uint8_t mode = in.Byte();
    if (mode & 1)
        RandomBytes(in);
    else if (mode & 2)
        Text(in);
    else
        JoinedPieces(in);
    return 0;
}
