// The block paths of the local copy (ScreenWrite, AnsiWriteText) against
// the same bytes given one at a time (ScreenWriteByte, AnsiWrite): cells,
// cursor, attribute, window and generation must come out the same, for
// text that crosses rows and blocks, controls and low glyphs inside a
// block, colour and cursor sequences, and scrolling inside a window.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "console/ansi_interpreter.h"
#include "platform/terminal/text_screen.h"

namespace {

struct Snapshot {
    std::vector<ScreenCell> cells;
    int column = 0, row = 0;
    uint8_t attr = 0;
    uint64_t changes = 0;
    bool operator==(const Snapshot&) const = default;
};

template <typename Write>
Snapshot WriteAndLook(std::string_view bytes, int windowTop, Write write) {
    SetTextMode(TextModes::Colour80);
    SetTextAttr(0x1E);
    SetWindow(windowTop, ScreenRows());
    AnsiReset();
    const uint64_t before = ScreenGeneration();
    write(bytes);
    Snapshot s;
    s.changes = ScreenGeneration() - before;
    s.column = WhereX();
    s.row = WhereY();
    s.attr = TextAttr();
    for (int r = 1; r <= ScreenRows(); ++r)
        for (int c = 1; c <= ScreenColumns; ++c) s.cells.push_back(CellAt(c, r));
    return s;
}

// Mostly text, with the bytes that change the course of a run mixed in;
// no BEL, whose local beep through AnsiWrite really waits.
std::string Mixed(std::size_t size, unsigned seed, bool sequences) {
    std::mt19937 random(seed);
    const std::string specials = sequences ? std::string("\r\n\b\x0c\x1b[;0123456789mHJKABCDsu\x01\x1f")
                                           : std::string("\r\n\b\x01\x0b\x0d\x1f");
    std::string out;
    while (out.size() < size) {
        const auto pick = random() % 100;
        if (pick < 80)
            out += char(0x20 + random() % 0xE0);
        else if (pick < 95)
            out += specials[random() % specials.size()];
        else if (sequences)
            out += "\x1b[" + std::to_string(random() % 48) + ";" + std::to_string(random() % 30) + "m";
        else
            out.append(100 + random() % 120, char(0x21 + random() % 90));
    }
    return out;
}

struct Case {
    const char* what;
    std::string bytes;
    int windowTop;
};

}  // namespace

TEST(BlockWrite, ScreenWriteMatchesByteByByte) {
    const Case cases[] = {
        {"a long line wrapping over rows", std::string(1000, '#'), 1},
        {"controls inside sixteen-byte blocks", "abcdefg\rhijklmnopq\nrstuvwxyz0123\b456789ABCDEF\aGHI", 1},
        {"low glyphs inside blocks", "0123456789\x01\x02\x03\x0b\x0c\x0e\x1b\x1f" "abcdefghijklmnopqrstuvwxyz", 1},
        {"a run ending at the last column", std::string(79, 'x') + "y" + "z\r\n" + std::string(160, 'w'), 1},
        {"scrolling inside a window", Mixed(20000, 1, false), 3},
        {"mixed bytes", Mixed(20000, 2, false), 1},
    };
    for (const Case& c : cases) {
        const Snapshot bytewise = WriteAndLook(c.bytes, c.windowTop, [](std::string_view b) {
            for (char ch : b) ScreenWriteByte(uint8_t(ch));
        });
        const Snapshot block = WriteAndLook(c.bytes, c.windowTop, [](std::string_view b) { ScreenWrite(b); });
        EXPECT_TRUE(block == bytewise) << c.what;
        EXPECT_EQ(block.changes, bytewise.changes) << c.what;
    }
}

TEST(BlockWrite, AnsiWriteTextMatchesByteByByte) {
    const Case cases[] = {
        {"plain text over rows", std::string(1000, 'a') + "\r\n" + std::string(77, 'b'), 1},
        {"colours between runs", "\x1b[1;33mYellow text that runs on\x1b[0m and plain \x1b[44mon blue\x1b[0m", 1},
        {"a sequence split by the text's end", "text\x1b[3", 1},
        {"an unknown sequence shown as text", "abc\x1b[5zdefghijklmnopqrstuvwxyz", 1},
        {"cursor moves and erasures", "0123456789abcdef\x1b[5;10Hxyz\x1b[K\x1b[2A\x1b[1Jq\x1b[s\x1b[20C\x1b[uR", 3},
        {"mixed bytes and sequences", Mixed(30000, 3, true), 1},
        {"mixed bytes in a window", Mixed(30000, 4, true), 3},
    };
    for (const Case& c : cases) {
        const Snapshot bytewise = WriteAndLook(c.bytes, c.windowTop, [](std::string_view b) {
            for (char ch : b) AnsiWrite(uint8_t(ch));
            AnsiWrite('!');  // shows what state the interpreter was left in
        });
        const Snapshot block = WriteAndLook(c.bytes, c.windowTop, [](std::string_view b) {
            AnsiWriteText(b);
            AnsiWrite('!');
        });
        EXPECT_TRUE(block == bytewise) << c.what;
        EXPECT_EQ(block.changes, bytewise.changes) << c.what;
    }
}
