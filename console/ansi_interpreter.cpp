// The interpreter's state machine. It decides what a byte means; the text
// screen's own operations do the moving, blanking and scrolling.
#include "console/ansi_interpreter.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/terminal/pc_colours.h"
#include "platform/terminal/pc_speaker.h"
#include "platform/terminal/text_screen.h"

namespace {

enum class AnsiState { Ground, Escape, Bracket, Separator, Digits };

constexpr int PendingLimit = 10;
constexpr int ParameterSlots = 5;
constexpr int ParameterDigits = 5;

struct Interpreter {
    AnsiState state = AnsiState::Ground;
    std::array<uint8_t, PendingLimit> pending{};
    int pendingSize = 0;
    std::array<std::array<char, ParameterDigits>, ParameterSlots> text{};
    std::array<int, ParameterSlots> textSize{};
    int index = 0;  // 0-based slot that digits go to
    std::array<int16_t, ParameterSlots> value{};  // signed 16-bit counts and coordinates
    std::array<bool, ParameterSlots> defaulted{};
    bool bold = false;
    bool blink = false;
    bool reverse = false;
    int savedColumn = 1;
    int savedRow = 1;
};

Interpreter ansi;

void ResetSequence() {
    ansi.pendingSize = 0;
    ansi.index = 0;
    ansi.textSize.fill(0);
    ansi.defaulted.fill(false);
    ansi.state = AnsiState::Ground;
}

void Flush() {
    for (int i = 0; i < ansi.pendingSize; ++i) ScreenWriteByte(ansi.pending[i]);
    ResetSequence();
}

void Replay() {
    for (int i = 0; i < ansi.pendingSize; ++i) {
        const uint8_t b = ansi.pending[i];
        if (b == 12)
            ClrScr();
        else if (b == 7)
            LocalBeep();
        else
            ScreenWriteByte(b);
    }
}

void WorkOutValues() {
    for (int i = 0; i < ParameterSlots; ++i) {
        if (ansi.textSize[i] == 0) {
            ansi.value[i] = 1;
            ansi.defaulted[i] = true;
            continue;
        }
        int v = 0;
        for (int d = 0; d < ansi.textSize[i]; ++d) v = v * 10 + (ansi.text[i][d] - '0');
        ansi.value[i] = int16_t(v > 32767 ? 32767 : v);  // kept from wrapping to a negative count
    }
}

int WindowHeight() { return WindowBottom() - WindowTop() + 1; }

// A move whose coordinates below 1 are raised to 1; GotoXY itself ignores
// a position outside the window.
void ClampedMove(int column, int row) { GotoXY(column < 1 ? 1 : column, row < 1 ? 1 : row); }

void BlankColumns(int row, int from, int to) {
    GotoXY(from, row);
    if (to == ScreenColumns) {
        ClrEol();
        return;
    }
    for (int c = from; c <= to; ++c) ScreenWriteByte(' ');
}

void BlankRegion(int x1, int y1, int x2, int y2) {
    const int column = WhereX(), row = WhereY();
    if (y1 == y2) {
        BlankColumns(y1, x1, x2);
    } else {
        BlankColumns(y1, x1, ScreenColumns);
        for (int y = y1 + 1; y < y2; ++y) BlankColumns(y, 1, ScreenColumns);
        BlankColumns(y2, 1, x2);
    }
    GotoXY(column, row);
}

uint8_t SwapHalves(uint8_t attr) { return uint8_t((attr << 4) | (attr >> 4)); }

void SetAttributes() {
    for (int i = 0; i <= ansi.index; ++i) {
        // An empty parameter is a reset, as ECMA-48 and the caller's own
        // terminal take it.
        const int v = ansi.defaulted[i] ? 0 : ansi.value[i];
        uint8_t attr = TextAttr();
        if (ansi.reverse) attr = SwapHalves(attr);
        const uint8_t fg = attr & 0x0F, bg = attr & 0xF0;
        if (v == 0) {
            attr = 0x07;
            ansi.bold = ansi.blink = ansi.reverse = false;
        } else if (v == 1 || v == 4) {
            ansi.bold = true;
        } else if (v == 5 || v == 6) {
            ansi.blink = true;
        } else if (v == 7) {
            ansi.reverse = true;
        } else if (v == 8) {
            attr = 0x00;
        } else if (v == 27) {
            ansi.reverse = false;
        } else if (v >= 30 && v <= 37) {
            attr = uint8_t(bg + PcColourOfAnsiDigit[v - 30]);
        } else if (v >= 40 && v <= 47) {
            attr = uint8_t(fg + 16 * PcColourOfAnsiDigit[v - 40]);
        }
        if (ansi.reverse) attr = SwapHalves(attr);
        if (ansi.bold) attr |= 0x08;
        if (ansi.blink) attr |= 0x80;
        SetTextAttr(attr);
    }
}

void Execute(uint8_t final) {
    WorkOutValues();
    int16_t& p1 = ansi.value[0];
    const int p2 = ansi.value[1];
    if (ansi.defaulted[0] && (final == 'J' || final == 'K')) p1 = 2;
    if (p1 == 0 && final >= 'A' && final <= 'D') p1 = 1;

    switch (final) {
    case 'A': ClampedMove(WhereX(), WhereY() - p1); break;
    case 'B': ClampedMove(WhereX(), WhereY() + p1); break;
    case 'C': ClampedMove(WhereX() + p1, WhereY()); break;
    case 'D': ClampedMove(WhereX() - p1, WhereY()); break;
    case 'H':
    case 'f': ClampedMove(p2, p1); break;
    case 'J':
        // The erase reaches the window's last row, whatever the text mode.
        if (p1 == 0)
            BlankRegion(WhereX(), WhereY(), ScreenColumns, WindowHeight());
        else if (p1 == 1)
            BlankRegion(1, 1, WhereX(), WhereY());
        else if (p1 == 2)
            ClrScr();
        break;
    case 'K':
        if (p1 == 0)
            ClrEol();
        else if (p1 == 1)
            BlankRegion(1, WhereY(), WhereX(), WhereY());
        else if (p1 == 2)
            BlankRegion(1, WhereY(), ScreenColumns, WhereY());
        break;
    case 'h':
    case 'l': break;
    case 'm': SetAttributes(); break;
    case 's':
        ansi.savedColumn = WhereX();
        ansi.savedRow = WhereY();
        break;
    case 'u': GotoXY(ansi.savedColumn, ansi.savedRow); break;
    default: Replay(); break;
    }
    ResetSequence();
}

void Ground(uint8_t b) {
    if (b == 27) {
        ansi.state = AnsiState::Escape;
    } else if (b == 10) {
        // A line feed scrolls in a black row, whatever the background.
        const uint8_t attr = TextAttr();
        SetTextAttr(attr & 0x0F);
        ScreenWriteByte(10);
        SetTextAttr(attr);
    } else if (b == 12) {
        ClrScr();
    } else if (b == 7) {
        LocalBeep();
    } else {
        ScreenWriteByte(b);
    }
    ansi.pendingSize = 0;
}

void InSequence(uint8_t b) {
    if (b >= '0' && b <= '9') {
        int& size = ansi.textSize[ansi.index];
        if (size < ParameterDigits) ansi.text[ansi.index][size++] = char(b);
        ansi.state = AnsiState::Digits;
    } else if (b == '=' || b == '?') {
        // Private-mode markers: ignored, the state stays.
    } else if (b == ';') {
        if (ansi.state == AnsiState::Separator || ansi.index + 1 >= ParameterSlots) {
            Flush();
            return;
        }
        ansi.state = AnsiState::Separator;
        ++ansi.index;
    } else {
        Execute(b);
    }
}

// How many bytes from `bytes` are surely plain text (none below 0x20),
// counted a block at a time; the caller's byte loop finds the exact end.
std::size_t PlainBlocks(const uint8_t* bytes, std::size_t count) {
    std::size_t done = 0;
#if defined(__SSE2__)
    const __m128i lastControl = _mm_set1_epi8(0x1F);
    for (; count - done >= 16; done += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + done));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(block, lastControl), block)) != 0) break;
    }
#else
    // Eight at once: the test for a byte below the bound is exact up to 128.
    constexpr uint64_t Ones = 0x0101010101010101u, Highs = 0x8080808080808080u;
    for (; count - done >= 8; done += 8) {
        uint64_t word;
        std::memcpy(&word, bytes + done, sizeof word);
        if (((word - Ones * 0x20) & ~word & Highs) != 0) break;
    }
#endif
    return done;
}

}  // namespace

void AnsiReset() {
    ansi = Interpreter{};
}

void AnsiWrite(uint8_t byte) {
    // Plain text is most of what passes: a glyph in Ground leaves nothing pending.
    if (ansi.state == AnsiState::Ground && byte >= 0x20) {
        ScreenWriteByte(byte);
        return;
    }
    if (ansi.pendingSize < PendingLimit) ansi.pending[ansi.pendingSize++] = byte;
    switch (ansi.state) {
    case AnsiState::Ground: Ground(byte); break;
    case AnsiState::Escape:
        if (byte == '[')
            ansi.state = AnsiState::Bracket;
        else
            Flush();
        break;
    default: InSequence(byte); break;
    }
}

void AnsiWriteText(std::string_view bytes) {
    auto* next = reinterpret_cast<const uint8_t*>(bytes.data());
    const uint8_t* const end = next + bytes.size();
    while (next < end) {
        if (ansi.state != AnsiState::Ground || *next < 0x20) {
            AnsiWrite(*next++);
            continue;
        }
        // A run of glyphs in Ground goes to the screen as it stands.
        const uint8_t* stop = next + PlainBlocks(next, std::size_t(end - next));
        while (stop < end && *stop >= 0x20) ++stop;
        ScreenWrite(std::string_view(reinterpret_cast<const char*>(next), std::size_t(stop - next)));
        next = stop;
    }
}

// 400 Hz for 150 ms, then 300 Hz for 100 ms on a PC; the terminal's bell
// has no pitch, so the tune is one ring of its length.
void LocalBeep() { SpeakerBeep(150 + 100); }
