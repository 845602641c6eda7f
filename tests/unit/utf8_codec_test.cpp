// The CP437 <-> UTF-8 codec of a caller on a UTF-8 terminal: the glyphs
// of the node's screen, the controls a terminal acts on kept as bytes,
// malformed input dropped without the bytes after it, any block split.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "console/utf8_codec.h"

namespace {

std::string Encode(const std::string& cp437) {
    std::string out;
    EncodeCp437AsUtf8(cp437, out);
    return out;
}

std::string Decode(Utf8Decoder& d, const std::string& in) {
    std::string out(in.size(), '\0');
    out.resize(DecodeUtf8ToCp437(d, reinterpret_cast<const uint8_t*>(in.data()), in.size(),
                                 reinterpret_cast<uint8_t*>(out.data())));
    return out;
}

std::string Decode(const std::string& in) {
    Utf8Decoder d;
    return Decode(d, in);
}

}  // namespace

TEST(Utf8Codec, EncodesGlyphsAndKeepsTerminalControls) {
    struct Row {
        const char* what;
        std::string cp437, utf8;
    };
    const std::vector<Row> rows = {
        {"ASCII", "Hello, world", "Hello, world"},
        {"accents", "\x82\x81", "\xc3\xa9\xc3\xbc"},
        {"box drawing", "\xc9\xcd\xbb", "\xe2\x95\x94\xe2\x95\x90\xe2\x95\x97"},
        {"colour sequence", "\x1b[0;1;37mX", "\x1b[0;1;37mX"},
        {"BEL BS TAB LF FF CR", "\a\b\t\n\f\r", "\a\b\t\n\f\r"},
        {"other C0 bytes as pictures", "\x01\x10\x1f", "\xe2\x98\xba\xe2\x96\xba\xe2\x96\xbc"},
        {"NUL as a blank", std::string(1, '\0'), " "},
        {"house and non-breaking space", "\x7f\xff", "\xe2\x8c\x82\xc2\xa0"},
    };
    for (const Row& r : rows) EXPECT_EQ(r.utf8, Encode(r.cp437)) << r.what;
}

TEST(Utf8Codec, DecodesTypedTextAndDropsWhatCp437Lacks) {
    struct Row {
        const char* what;
        std::string utf8, cp437;
    };
    const std::vector<Row> rows = {
        {"e-acute, u-umlaut, box corner", "\xc3\xa9 \xc3\xbc \xe2\x95\x94", "\x82 \x81 \xc9"},
        {"keys as bytes", "\r\x7f\x1b[A", "\r\x7f\x1b[A"},
        {"no CP437 form: euro sign, emoji", "a\xe2\x82\xac" "b\xf0\x9f\x98\x80" "c", "abc"},
        {"cut short by an ASCII byte", "\xc3" "A\xe2\x95" "B", "AB"},
        {"cut short by another lead byte", "\xe2\xc3\xa9", "\x82"},
        {"stray continuation bytes", "\x80\xbf" "x", "x"},
        {"overlong forms", "\xc0\xaf\xe0\x80\xaf" "y", "y"},
        {"surrogate and beyond U+10FFFF", "\xed\xa0\x80\xf4\x90\x80\x80" "z", "z"},
        {"bytes never valid", "\xf5\xff" "w", "w"},
    };
    for (const Row& r : rows) EXPECT_EQ(r.cp437, Decode(r.utf8)) << r.what;
}

// The controls go out as themselves and come back as themselves; DEL goes
// out as its picture, which comes back as nothing (it would erase).
TEST(Utf8Codec, EveryCp437ByteComesBackAsItselfButDel) {
    std::string all, back;
    for (int i = 1; i < 256; ++i) {
        all += char(i);
        if (i != 0x7f) back += char(i);
    }
    EXPECT_EQ(back, Decode(Encode(all)));
}

// A UTF-8 caller's typed pictures: those of a byte the door acts on are
// dropped like a character CP437 lacks; the rest are stored as their byte.
TEST(Utf8Codec, PicturesOfControlBytesAreDroppedTheOthersKept) {
    struct Row {
        const char* picture;
        int cp437;  // -1: dropped
    };
    const std::vector<Row> rows = {
        {"\u263a", 0x01}, {"\u263b", 0x02}, {"\u2665", 0x03}, {"\u2666", 0x04}, {"\u2663", 0x05},
        {"\u2660", 0x06}, {"\u2022", -1},   {"\u25d8", -1},   {"\u25cb", -1},   {"\u25d9", -1},
        {"\u2642", 0x0b}, {"\u2640", -1},   {"\u266a", -1},   {"\u266b", 0x0e}, {"\u263c", 0x0f},
        {"\u25ba", 0x10}, {"\u25c4", 0x11}, {"\u2195", 0x12}, {"\u203c", 0x13}, {"\u00b6", 0x14},
        {"\u00a7", 0x15}, {"\u25ac", 0x16}, {"\u21a8", 0x17}, {"\u2191", 0x18}, {"\u2193", 0x19},
        {"\u2192", 0x1a}, {"\u2190", -1},   {"\u221f", 0x1c}, {"\u2194", 0x1d}, {"\u25b2", 0x1e},
        {"\u25bc", 0x1f}, {"\u2302", -1},
    };
    for (const Row& r : rows) {
        // Between two letters, as typed in a line.
        const std::string expected = r.cp437 < 0 ? "ab" : std::string("a") + char(r.cp437) + "b";
        EXPECT_EQ(expected, Decode(std::string("a") + r.picture + "b")) << r.picture;
    }
}

TEST(Utf8Codec, RandomSplitsDecodeAlike) {
    std::mt19937 random(437);
    std::string cp437;
    for (int i = 0; i < 3000; ++i) cp437 += char(1 + random() % 255);
    std::string utf8 = Encode(cp437);
    // Some damage: bytes dropped here and there.
    for (int i = 0; i < 50; ++i) utf8.erase(random() % utf8.size(), 1);
    const std::string whole = Decode(utf8);
    for (int trial = 0; trial < 30; ++trial) {
        Utf8Decoder d;
        std::string pieces;
        for (std::size_t at = 0; at < utf8.size();) {
            const std::size_t n = std::min<std::size_t>(1 + random() % 5, utf8.size() - at);
            pieces += Decode(d, utf8.substr(at, n));
            at += n;
        }
        ASSERT_EQ(whole, pieces);
    }
}
