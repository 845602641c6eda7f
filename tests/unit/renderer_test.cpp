// The renderer checked through an independent terminal emulator: what it
// writes is fed into libvterm, whose screen must then show exactly the
// emulated screen's glyphs, colours and cursor, frame after frame.
#include <gtest/gtest.h>
#include <iconv.h>
#include <vterm.h>

#include <cstdint>
#include <string>

#include "console/ansi_interpreter.h"
#include "platform/terminal/cp437.h"
#include "platform/terminal/screen_frame.h"
#include "platform/terminal/screen_renderer.h"
#include "platform/terminal/text_screen.h"
#include "tests/support/fresh_screen.h"
#include "tests/support/renderer_frames.h"
#include "tests/support/vterm_terminal.h"

namespace {

// Every visible cell and the cursor must match the frame.
void ExpectShows(const VtermTerminal& term, const ScreenFrame& frame, bool monochrome = false) {
    const int rows = std::min(frame.rows, term.size().rows);
    const int columns = std::min(ScreenColumns, term.size().columns);
    int mismatches = 0;
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= columns; ++c) {
            const ScreenCell& want = frame.At(c, r);
            const VTermScreenCell got = term.Cell(r, c);
            const uint32_t glyph = got.chars[0] == 0 ? U' ' : got.chars[0];
            const bool hidden = monochrome && (want.attr & 0x7F) == 0;
            const uint32_t wantGlyph = hidden ? U' ' : Cp437ToUnicode(want.ch);
            const bool same = glyph == wantGlyph && bool(got.attrs.blink) == bool(want.attr & 0x80) &&
                              ShowsAttribute(got, want.attr, monochrome);
            if (!same && ++mismatches <= 5)
                ADD_FAILURE() << "cell " << c << "," << r << ": want ch " << int(want.ch) << " attr " << std::hex
                              << int(want.attr) << ", terminal shows U+" << glyph << " fg " << std::dec
                              << ColourIndex(got.fg) << " bg " << ColourIndex(got.bg) << " blink " << got.attrs.blink;
        }
    EXPECT_EQ(mismatches, 0);
    const VTermPos cursor = term.Cursor();
    EXPECT_EQ(cursor.row + 1, std::min(frame.cursorRow, rows)) << "cursor row";
    EXPECT_EQ(cursor.col + 1, std::min(frame.cursorColumn, columns)) << "cursor column";
}

// Every visible cell and the cursor must match the emulated screen, read
// cell by cell rather than through a captured frame.
void ExpectMirror(const VtermTerminal& term, bool monochrome = false) {
    static ScreenFrame screen;
    screen.rows = ScreenRows();
    for (int r = 1; r <= ScreenRows(); ++r)
        for (int c = 1; c <= ScreenColumns; ++c) screen.cells[(r - 1) * ScreenColumns + (c - 1)] = CellAt(c, r);
    screen.cursorRow = WindowTop() + WhereY() - 1;
    screen.cursorColumn = WhereX();
    ExpectShows(term, screen, monochrome);
}

void Feed(std::string_view bytes) {
    for (char c : bytes) AnsiWrite(uint8_t(c));
}

class Renderer : public ::testing::Test {
protected:
    void SetUp() override {
        FreshScreen();
        renderer_.Reset();
    }
    // The screen as it is now, drawn over the frame drawn last, the way the
    // local console draws it.
    std::string Frame(TerminalSize size) {
        std::string out;
        renderer_.Frame(size, out);
        return out;
    }
    void Start(VtermTerminal& term, bool monochrome = false) {
        renderer_.Start(monochrome);
        term.Write(Frame(term.size()));
    }
    void Draw(VtermTerminal& term) { term.Write(Frame(term.size())); }
    std::string End() {
        std::string out;
        renderer_.End(out);
        return out;
    }
    RendererFrames renderer_;
    uint32_t seed_ = 12345;
    uint32_t Random(uint32_t n) {
        seed_ = seed_ * 1103515245u + 12345u;
        return (seed_ >> 8) % n;
    }
};

}  // namespace

TEST_F(Renderer, MirrorsScreensThatChangeALittleAndALot) {
    VtermTerminal term({25, 80});
    Start(term);
    ExpectMirror(term);

    // Box drawing, CP437 art and all 16 foregrounds on all 8 backgrounds.
    Feed("\x1b[2J\x1b[1;1H\xc9\xcd\xcd\xbb \xda\xc4\xbf \xb0\xb1\xb2\xdb \x01\x03\x10\x7f\r\n");
    for (int bg = 0; bg < 8; ++bg) {
        for (int fg = 0; fg < 16; ++fg)
            Feed("\x1b[0;" + std::string(fg >= 8 ? "1;" : "") + "3" + std::to_string(fg % 8) + ";4" +
                 std::to_string(bg) + "m#");
        Feed("\x1b[0m\r\n");
    }
    Feed("\x1b[5;33mblinking\x1b[0m");
    Draw(term);
    ExpectMirror(term);

    Feed("\x1b[3;3H\x1b[1;31mX");  // one cell
    Draw(term);
    ExpectMirror(term);

    for (int i = 0; i < 40; ++i) Feed("\x1b[0;3" + std::to_string(i % 8) + "mline " + std::to_string(i) + "\r\n");
    Draw(term);
    ExpectMirror(term);

    PutTextAt(1, 1, std::string(80, '\xdb'), 0x1F);  // a status bar over everything
    SetWindow(3, 25);
    Feed("\x1b[44m\x1b[2Jin the window");
    Draw(term);
    ExpectMirror(term);

    for (int i = 0; i < 256; ++i) PutTextAt(1 + i % 80, 3 + i / 80, std::string(1, char(i)), uint8_t(i));
    Draw(term);
    ExpectMirror(term);
}

TEST_F(Renderer, RandomChangesStayInStep) {
    // Sparse and dense changes, runs of equal attributes and gaps of a few
    // unchanged cells exercise every way the renderer moves the cursor.
    VtermTerminal term({25, 80});
    Start(term);
    for (int frame = 0; frame < 300; ++frame) {
        const int changes = frame % 10 == 0 ? 1500 : int(Random(40));
        const uint8_t attr = uint8_t(Random(256));
        for (int i = 0; i < changes; ++i) {
            const int c = 1 + int(Random(80)), r = 1 + int(Random(25));
            const std::string ch(1, char(Random(256)));
            PutTextAt(c, r, ch, Random(3) == 0 ? uint8_t(Random(256)) : attr);
        }
        GotoXY(1 + int(Random(80)), 1 + int(Random(25)));
        Draw(term);
        ExpectMirror(term);
        if (HasFailure()) {
            ADD_FAILURE() << "frame " << frame;
            return;
        }
    }
}

TEST_F(Renderer, DrawsFromTheTwoFramesAlone) {
    // What the screen does after the capture is the next frame's business.
    VtermTerminal term({25, 80});
    Start(term);
    Feed("\x1b[3;5H\x1b[1;33mfirst\r\n\x1b[0;44msecond row");
    ScreenFrame next = renderer_.frames[1 - renderer_.shown];
    CaptureScreen(next);
    Feed("\x1b[2J\x1b[31mthe screen moved on\a");
    std::string out;
    RenderFrame(renderer_.frames[renderer_.shown], next, term.size(), renderer_.terminal, out);
    term.Write(out);
    ExpectShows(term, next);
    EXPECT_EQ(out.find('\a'), std::string::npos) << "the bell came after the capture";
}

// A stalled terminal may take a frame only in part, cut anywhere: inside a
// colour sequence, a cursor move or a glyph's UTF-8 bytes. After the resync bytes and a
// forgotten state, the next frame must leave it showing the screen again.
TEST_F(Renderer, AFrameCutAnywhereIsMendedByTheNextOne) {
    const auto cutFrame = [this](std::size_t cut, std::string& whole) {
        FreshScreen();
        renderer_.Reset();
        VtermTerminal term({25, 80});
        Start(term);
        Feed("\x1b[1;33;44mfirst\x1b[0m");
        Draw(term);
        Feed("\x1b[3;5H\x1b[5;32;41mX\xc9\xcd\x1b[0;1;35mpink\x1b[10;70H\x1b[0;34;47m\xb2");
        whole = Frame(term.size());
        term.Write(whole.substr(0, cut) + std::string(ResyncBytes));  // as the local console sends after a stall
        RendererForget(renderer_.terminal);
        Draw(term);
        ExpectMirror(term);
    };
    std::string whole;
    cutFrame(0, whole);
    for (std::size_t cut = 1; cut < whole.size() && !HasFailure(); ++cut) {
        SCOPED_TRACE("frame cut after " + std::to_string(cut) + " of " + testing::PrintToString(whole));
        std::string again;
        cutFrame(cut, again);
    }
}

TEST_F(Renderer, SmallerTerminalShowsWhatFits) {
    VtermTerminal term({20, 60});
    Start(term);
    for (int r = 1; r <= 25; ++r) PutTextAt(1, r, std::string(80, char('A' + r - 1)), uint8_t(r));
    GotoXY(70, 23);
    Draw(term);
    ExpectMirror(term);
    EXPECT_EQ(term.Cell(1, 1).chars[0], U'A') << "nothing was written beyond the terminal's edge";
    PutTextAt(60, 20, "z", 0x4F);  // the terminal's last cell
    PutTextAt(1, 20, "y", 0x4F);
    Draw(term);
    ExpectMirror(term);
}

TEST_F(Renderer, NewSizeRedrawsEverything) {
    VtermTerminal before({25, 80});
    Start(before);
    Feed("\x1b[1;32mgreen text\r\n\x1b[0;44mblue row");
    Draw(before);
    VtermTerminal after({30, 100});
    after.Write(Frame(after.size()));
    ExpectMirror(after);
}

TEST_F(Renderer, MonochromeAttributes) {
    SetTextMode(TextModes::Mono);
    VtermTerminal term({25, 80});
    Start(term, true);
    const uint8_t attrs[] = {0x07, 0x0F, 0x70, 0x01, 0x09, 0x87, 0x00, 0x08, 0x17, 0x78};
    int column = 1;
    for (uint8_t a : attrs) {
        PutTextAt(column, 2, "ab", a);
        column += 3;
    }
    Draw(term);
    ExpectMirror(term, true);
}

TEST_F(Renderer, NoCallerBytesReachTheTerminalAsControls) {
    // Title sets, device control strings, C1 and 8-bit CSI, mode switches,
    // cursor reports: every one of them is text on the screen. (Fed before
    // the renderer starts: the bell's wait would draw the frame itself.)
    Feed("\x1b]0;pwned\x07 \x1bP1$r\x1b\\ \x9b" "2J \x85\x8d\x90\x9c\x9d \x1b[?1049h \x1b[6n \x1b" "c \x0e\x0f");
    for (int i = 0; i < 256; ++i) PutTextAt(1 + i % 80, 5 + i / 80, std::string(1, char(i)), 0x07);
    VtermTerminal term({25, 80});
    RendererStart(renderer_.terminal, false);
    const std::string out = Frame(term.size());
    term.Write(out);
    ExpectMirror(term);

    // What the renderer wrote: its own cursor, colour and clear sequences,
    // CR LF, the bell, and UTF-8 glyphs outside C0 and C1.
    for (size_t i = 0; i < out.size();) {
        const uint8_t b = uint8_t(out[i]);
        if (b == 0x1b) {
            ASSERT_LT(i + 2, out.size());
            ASSERT_EQ(out[i + 1], '[') << "at byte " << i;
            size_t j = i + 2;
            while (j < out.size() && (isdigit(uint8_t(out[j])) || out[j] == ';' || out[j] == '?')) ++j;
            ASSERT_LT(j, out.size());
            ASSERT_NE(std::string("HmJCD").find(out[j]), std::string::npos) << "sequence ending " << out[j];
            i = j + 1;
        } else if (b == '\r' || b == '\n' || b == '\a') {
            ++i;
        } else {
            ASSERT_GE(b, 0x20) << "control byte at " << i;
            ASSERT_NE(b, 0x7f);
            char32_t code = b;
            int length = 1;
            if (b >= 0xE0) {
                code = ((b & 0x0F) << 12) | ((uint8_t(out[i + 1]) & 0x3F) << 6) | (uint8_t(out[i + 2]) & 0x3F);
                length = 3;
            } else if (b >= 0xC0) {
                code = ((b & 0x1F) << 6) | (uint8_t(out[i + 1]) & 0x3F);
                length = 2;
            } else {
                ASSERT_LT(b, 0x80) << "stray continuation byte at " << i;
            }
            ASSERT_FALSE(code >= 0x80 && code < 0xA0) << "C1 control at " << i;
            i += size_t(length);
        }
    }
}

TEST_F(Renderer, UnchangedScreenWritesNothingAndBellsRingOnce) {
    VtermTerminal term({25, 80});
    Start(term);
    EXPECT_EQ(Frame(term.size()), "");
    ScreenWrite("\a\a");
    const std::string bells = Frame(term.size());
    EXPECT_EQ(std::count(bells.begin(), bells.end(), '\a'), 1);
    EXPECT_EQ(Frame(term.size()), "");
    SetBellEnabled(false);
    ScreenWrite("\a");
    EXPECT_EQ(Frame(term.size()).find('\a'), std::string::npos);
}

TEST_F(Renderer, EndLeavesTheFrameAndPutsTheCursorBelowIt) {
    VtermTerminal term({25, 80});
    Start(term);
    Feed("\x1b[44mone\r\ntwo\r\nthree\x1b[1;1H");
    Draw(term);
    const std::string out = End();
    term.Write(out);
    EXPECT_FALSE(renderer_.terminal.active);
    EXPECT_EQ(term.Cursor().row + 1, 4) << "the line below the last that shows anything";
    EXPECT_EQ(term.Cursor().col, 0);
    EXPECT_EQ(term.Cell(3, 1).chars[0], U't') << "the last frame stays visible";
    EXPECT_NE(out.find("\x1b[0m"), std::string::npos) << "colours reset";
    EXPECT_NE(out.find("\x1b[?25h"), std::string::npos) << "cursor shown";
}

// What counts as a row that shows nothing, below the last text: blank
// glyphs (space, NUL, 255) on black count; a glyph that is not blank, or a
// background colour, shows.
TEST_F(Renderer, EndPutsTheCursorBelowTheLastRowThatShowsAnything) {
    struct Case {
        const char* what;
        std::string row5;
        uint8_t attr;
        int cursorRow;
    };
    const Case cases[] = {
        {"spaces", "     ", 0x07, 4},
        {"NUL cells", std::string(5, '\0'), 0x07, 4},
        {"cells of 255", std::string(5, '\xff'), 0x0F, 4},
        {"a smiley", "\x01", 0x07, 6},
        {"spaces on blue", "  ", 0x17, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FreshScreen();
        renderer_.Reset();
        VtermTerminal term({25, 80});
        Start(term);
        Feed("one\r\ntwo\r\nthree\x1b[1;1H");
        PutTextAt(10, 5, c.row5, c.attr);
        Draw(term);
        term.Write(End());
        EXPECT_EQ(term.Cursor().row + 1, c.cursorRow);
    }
}

TEST(Cp437, GlyphsMatchTheSystemCodePage) {
    iconv_t cd = iconv_open("UTF-8", "CP437");
    ASSERT_NE(cd, iconv_t(-1));
    for (int b = 0x20; b < 0x100; ++b) {
        if (b == 0x7f) continue;
        char in = char(b);
        char buffer[8];
        char* inPtr = &in;
        char* outPtr = buffer;
        size_t inLeft = 1, outLeft = sizeof buffer;
        ASSERT_NE(iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft), size_t(-1)) << b;
        EXPECT_EQ(std::string(buffer, size_t(outPtr - buffer)), std::string(Cp437Utf8(uint8_t(b)))) << "byte " << b;
    }
    iconv_close(cd);
    EXPECT_EQ(Cp437Utf8(1), "\u263A");
    EXPECT_EQ(Cp437Utf8(3), "\u2665");
    EXPECT_EQ(Cp437Utf8(16), "\u25BA");
    EXPECT_EQ(Cp437Utf8(27), "\u2190");
    EXPECT_EQ(Cp437Utf8(127), "\u2302");
    EXPECT_EQ(Cp437Utf8(0), " ");
    for (int b = 1; b < 256; ++b) EXPECT_EQ(UnicodeToCp437(Cp437ToUnicode(uint8_t(b))), b) << b;
}
