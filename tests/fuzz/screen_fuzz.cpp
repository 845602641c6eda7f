// The caller's bytes through the ANSI interpreter onto the node's screen,
// and the screen through the renderer onto a terminal, with fuzzed text
// modes (25, 43, 50 rows, monochrome), terminal sizes, the status bar's
// window, the sysop's page and mode keys, sysop lines and stalls.
//
// - The renderer's output, fed to libvterm, shows the emulated screen's
//   glyphs, colours (or monochrome attributes) and cursor in the part of
//   the screen the terminal has room for, after every frame.
// - The output holds only the renderer's own sequences (SGR, cursor
//   moves, erase, cursor shown) and CP437 glyphs in UTF-8: no byte of the
//   caller's reaches the terminal as a control.
// - The interpreter's block path (runs of text at once) and its byte path
//   leave the same screen after every step.
//
// The renderer is driven the way the local console drives it: two frames
// in turn, the one drawn last and the one captured now, and what it knows
// of the terminal. A frame step draws; a forget step is a stall's end
// (the terminal may have missed bytes: CAN, then everything anew). A
// bell's tune waits; waits end at once here.
#include <vterm.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "console/ansi_interpreter.h"
#include "platform/terminal/cp437.h"
#include "platform/process/wait.h"
#include "platform/terminal/screen_renderer.h"
#include "platform/terminal/text_screen.h"
#include "session/session_state.h"
#include "sysop/sysop_console.h"
#include "sysop/sysop_keys.h"
#include "sysop/sysop_status_bar.h"
#include "tests/fuzz/support/fuzz_check.h"
#include "tests/fuzz/support/fuzz_input.h"
#include "tests/fuzz/support/screen_state.h"
#include "tests/support/renderer_frames.h"
#include "tests/support/vterm_terminal.h"

namespace {

struct Step {
    enum Kind { Caller, Frame, Resize, Sysop, Forget, SysopLine } kind;
    std::string bytes;
    TerminalSize size;
    uint8_t key = 0;
};

struct Script {
    uint16_t mode = TextModes::Colour80;
    TerminalSize size;
    bool bar = false;
    std::vector<Step> steps;
};

std::string CallerBytes(FuzzInput& in) {
    static const char* const pieces[] = {"\x1b[", "\x1b", ";", "0", "1", "2", "3", "4", "5", "7", "8", "9", "m",
                                         "H", "f", "J", "K", "A", "B", "C", "D", "s", "u", "h", "l", "?", "=",
                                         "\r", "\n", "\b", "\a", "\f", "25", "80", "50", "32767", "99999", "x",
                                         "Hello", "\xdb\xb0\xb1\xb2", "\xc9\xcd\xbb", "\x9b", "\x1b]0;t\a",
                                         "\x18", "\x7f", "\0", "\t"};
    if (in.Flag()) return in.Text(255);
    std::string bytes;
    const int count = in.Pick(1, 60);
    for (int i = 0; i < count; ++i) bytes += pieces[in.Byte() % (sizeof pieces / sizeof pieces[0])];
    return bytes.substr(0, 255);
}

TerminalSize SomeSize(FuzzInput& in) {
    // Mostly the usual sizes, sometimes anything small or large.
    static const TerminalSize usual[] = {{25, 80}, {24, 80}, {50, 80}, {43, 80}, {60, 132}, {25, 79}};
    if (in.Flag()) return usual[in.Pick(0, 5)];
    return TerminalSize{in.Pick(1, 64), in.Pick(1, 140)};
}

Script ReadScript(FuzzInput& in) {
    static const uint16_t modes[] = {TextModes::Colour80, TextModes::Rows43, TextModes::Rows50, TextModes::Mono};
    static const uint8_t keys[] = {SysopKeys::F1,     SysopKeys::F1 + 2, SysopKeys::F1 + 5, SysopKeys::F1 + 6,
                                   SysopKeys::F10,    SysopKeys::Home,   SysopKeys::End,    SysopKeys::AltZ};
    Script s;
    s.mode = modes[in.Pick(0, 3)];
    s.size = SomeSize(in);
    s.bar = in.Flag();
    while (!in.Empty() && s.steps.size() < 48) {
        Step step{Step::Caller, {}, {}, 0};
        switch (in.Pick(0, 15)) {
        case 8: case 9: case 10: step.kind = Step::Frame; break;
        case 11: step.kind = Step::Resize; step.size = SomeSize(in); break;
        case 12: step.kind = Step::Sysop; step.key = keys[in.Pick(0, 7)]; break;
        case 13: step.kind = Step::Forget; break;
        case 14: step.kind = Step::SysopLine; step.bytes = in.Text(100); break;
        default: step.bytes = CallerBytes(in); break;
        }
        s.steps.push_back(step);
    }
    return s;
}

int NoWait(WaitSet&) { return 0; }

std::string CellText(int column, int row, const ScreenCell& want, const VTermScreenCell& got) {
    return "cell " + std::to_string(column) + "," + std::to_string(row) + ": screen has " + std::to_string(want.ch) +
           " attr " + std::to_string(want.attr) + ", terminal shows U+" + std::to_string(got.chars[0]) + " fg " +
           std::to_string(ColourIndex(got.fg)) + " bg " + std::to_string(ColourIndex(got.bg)) + " bold " +
           std::to_string(got.attrs.bold) + " underline " + std::to_string(got.attrs.underline) + " reverse " +
           std::to_string(got.attrs.reverse) + " blink " + std::to_string(got.attrs.blink);
}

void ExpectMirror(const VtermTerminal& term, bool monochrome) {
    const int rows = std::min(ScreenRows(), term.size().rows);
    const int columns = std::min(ScreenColumns, term.size().columns);
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= columns; ++c) {
            const ScreenCell& want = CellAt(c, r);
            const VTermScreenCell got = term.Cell(r, c);
            const uint32_t glyph = got.chars[0] == 0 ? U' ' : got.chars[0];
            // A monochrome adapter shows black on black as nothing, blinking or not.
            const bool hidden = monochrome && (want.attr & 0x7F) == 0;
            const bool same = glyph == (hidden ? U' ' : Cp437ToUnicode(want.ch)) && got.width == 1 &&
                              (hidden || bool(got.attrs.blink) == bool(want.attr & 0x80)) &&
                              ShowsAttribute(got, want.attr, monochrome);
            FUZZ_CHECK_MSG(same, CellText(c, r, want, got));
        }
    const VTermPos cursor = term.Cursor();
    FUZZ_CHECK(cursor.row + 1 == std::min(WindowTop() + WhereY() - 1, rows));
    FUZZ_CHECK(cursor.col + 1 == std::min(WhereX(), columns));
}

// Only the renderer's own sequences and glyphs.
void ExpectOwnBytesOnly(const std::string& out) {
    for (std::size_t i = 0; i < out.size();) {
        const auto b = uint8_t(out[i]);
        if (b == 0x1b) {
            FUZZ_CHECK_MSG(i + 1 < out.size() && out[i + 1] == '[', Escaped(out.substr(i, 8)));
            std::size_t j = i + 2;
            const bool question = j < out.size() && out[j] == '?';
            if (question) ++j;
            while (j < out.size() && ((out[j] >= '0' && out[j] <= '9') || out[j] == ';')) ++j;
            FUZZ_CHECK(j < out.size());
            const std::string_view finals = question ? "h" : "mHJCD";
            FUZZ_CHECK_MSG(finals.find(out[j]) != std::string_view::npos, Escaped(out.substr(i, j - i + 1)));
            i = j + 1;
        } else if (b == '\r' || b == '\n' || b == '\a') {
            ++i;
        } else if (b < 0x20 || b == 0x7f) {
            FUZZ_CHECK_MSG(false, "control byte " + std::to_string(b) + " in the renderer's output");
        } else if (b < 0x80) {
            ++i;
        } else {
            const int length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
            FUZZ_CHECK_MSG(length >= 2 && i + std::size_t(length) <= out.size(), "broken UTF-8");
            char32_t code = b & (0x7F >> length);
            for (int k = 1; k < length; ++k) {
                const auto cont = uint8_t(out[i + std::size_t(k)]);
                FUZZ_CHECK((cont & 0xC0) == 0x80);
                code = (code << 6) | (cont & 0x3F);
            }
            FUZZ_CHECK_MSG(code >= 0xA0 && UnicodeToCp437(code) >= 0, "U+" + std::to_string(code));
            i += std::size_t(length);
        }
    }
}

// One run of the script; with a terminal, the renderer is checked after
// every frame. Returns the screen after every step.
std::vector<ScreenState> Run(const Script& s, bool byteByByte, VtermTerminal* term) {
    Session = SessionState{};
    Drop = DropRecord{};
    ShowBar(BarPage::Caller);  // F10 brings back the page shown last: the same one in every run
    HideBar();
    FreshScreen(s.mode);
    if (s.bar) ShowBar(BarPage::Caller);
    const bool monochrome = s.mode == TextModes::Mono;
    TerminalSize size = s.size;
    static RendererFrames renderer;
    std::string out;
    if (term) {
        renderer.Reset();
        renderer.Start(monochrome);
    }
    std::vector<ScreenState> states;
    for (const Step& step : s.steps) {
        switch (step.kind) {
        case Step::Caller:
            if (byteByByte)
                for (char c : step.bytes) AnsiWrite(uint8_t(c));
            else
                AnsiWriteText(step.bytes);
            break;
        case Step::Resize: size = step.size; break;
        case Step::Sysop: SysopAction(step.key); break;
        case Step::SysopLine:
            // As LocalWriteLn puts a sysop line on the screen.
            ScreenWrite(step.bytes);
            ScreenWrite("\r\n");
            break;
        case Step::Forget:
            if (term) {
                RendererForget(renderer.terminal);
                term->Write(std::string(ResyncBytes));  // what the local console sends after a stall
            }
            break;
        case Step::Frame:
            if (term) {
                if (!(term->size() == size)) term->Resize(size);
                out.clear();
                renderer.Frame(size, out);
                ExpectOwnBytesOnly(out);
                term->Write(out);
                ExpectMirror(*term, monochrome);
            }
            break;
        }
        states.push_back(CaptureScreenState());
    }
    if (term) {
        out.clear();
        renderer.End(out);
        ExpectOwnBytesOnly(out);
    }
    return states;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    OverrideWait(NoWait);
    Script script = ReadScript(in);
    script.steps.push_back(Step{Step::Frame, {}, {}, 0});
    VtermTerminal term(script.size);
    const std::vector<ScreenState> blocks = Run(script, false, &term);
    const std::vector<ScreenState> bytes = Run(script, true, nullptr);
    for (std::size_t i = 0; i < blocks.size(); ++i)
        FUZZ_CHECK_MSG(blocks[i] == bytes[i], "after step " + std::to_string(i + 1) + ": " +
                                                  ScreenDifference(blocks[i], bytes[i]));
    return 0;
}
