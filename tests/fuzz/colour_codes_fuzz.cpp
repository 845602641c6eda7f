// Colour-code expansion against a model written from the code tables:
// "|nn" and "@Xnn" codes looked up in tables of what each value gives,
// the text expanded whole and then cut at 255 (the same as cutting at
// every step). Print and PrintLn must then show exactly the model's text
// on the local screen.
#include <array>
#include <cstdint>
#include <string>

#include "console/ansi_interpreter.h"
#include "console/colour_codes.h"
#include "console/output.h"
#include "platform/process/clock.h"
#include "session/session_state.h"
#include "tests/fuzz/support/fuzz_check.h"
#include "tests/fuzz/support/fuzz_input.h"
#include "tests/fuzz/support/screen_state.h"

namespace {

const std::string Esc = "\x1b";
constexpr char AnsiDigit[8] = {'0', '4', '2', '6', '1', '5', '3', '7'};  // by PC colour number

// What a foreground colour 0..15, or 128..143 blinking, gives, as the
// table's examples read: |04 ESC[0;31m, |14 ESC[0;1;33m, |20 ESC[5;30m.
std::string Foreground(int colour) {
    const bool blink = colour >= 128;
    const int pc = colour & 15;
    return Esc + "[" + (blink ? "5;" : "0;") + (pc >= 8 ? "1;" : "") + "3" + AnsiDigit[pc & 7] + "m";
}

std::string StoredText(int number) { return ColourText(Node, number).str(); }

std::string PipeCode(int value) {
    if (value <= 15) return Foreground(value);
    if (value >= 20 && value <= 35) return Foreground(value - 20 + 128);
    if (value >= 40 && value <= 47) return Esc + "[4" + AnsiDigit[value - 40] + "m";
    if (value >= 51 && value <= 54) return StoredText(value - 50);
    return "";  // 16..19, 36..39, 48..50, 55..59: removed, nothing in their place
}

std::string AtCode(int tens, int units) {
    if (tens == 1) return Esc + "[3" + char('0' + units) + "m";
    if (tens == 2) return Esc + "[4" + char('0' + units) + "m";
    static const std::array<std::string, 8> low = {Esc + "[0m", Esc + "[1m", Esc + "[5m", "", "", "", "", ""};
    if (units >= 3 && units <= 6) return StoredText(units - 2);
    return low[std::size_t(units)];
}

bool In(char c, char low, char high) { return c >= low && c <= high; }

std::string ModelPipePass(const std::string& text, bool ansi) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '|' && i + 2 < text.size() && In(text[i + 1], '0', '5') && In(text[i + 2], '0', '9')) {
            if (ansi) out += PipeCode((text[i + 1] - '0') * 10 + (text[i + 2] - '0'));
            i += 3;
        } else {
            out += text[i++];
        }
    }
    return out.substr(0, 255);
}

std::string ModelAtPass(const std::string& text, bool ansi) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '@' && i + 3 < text.size() && (text[i + 1] == 'X' || text[i + 1] == 'x') &&
            In(text[i + 2], '0', '2') && In(text[i + 3], '0', '7')) {
            if (ansi) out += AtCode(text[i + 2] - '0', text[i + 3] - '0');
            i += 4;
        } else {
            out += text[i++];
        }
    }
    return out.substr(0, 255);
}

std::string ModelExpansion(const std::string& text, bool ansi) {
    return ModelAtPass(ModelPipePass(text.substr(0, 255), ansi), ansi);
}

// Texts made mostly of code-like pieces, so that codes, near-codes and
// codes cut off at the end all come up.
std::string CodeText(FuzzInput& in, std::size_t maximum) {
    static const char* const pieces[] = {"|", "@", "X", "x", "0", "1", "2", "5", "7", "9", "|0", "|5", "@X", "@x0",
                                         "|51", "|54", "@X03", "@X17", "@X28", "|19", "|60", " ", "Hi", "\x1b[", "\a"};
    std::string text;
    const int count = in.Pick(0, 80);
    for (int i = 0; i < count && text.size() < maximum; ++i) {
        const uint8_t pick = in.Byte();
        if (pick < 200)
            text += pieces[pick % (sizeof pieces / sizeof pieces[0])];
        else
            text += char(in.Byte());
    }
    return text.substr(0, maximum);
}

// A bell's tune waits; a clock that jumps a second at every reading ends each wait at once.
int64_t JumpingClock() {
    static int64_t now = 0;
    return now += 1000;
}

ScreenState ShownBy(void (*show)(const std::string&), const std::string& text) {
    FreshScreen(TextModes::Colour80);
    show(text);
    return CaptureScreenState();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    OverrideClocks(nullptr, JumpingClock);
    Session = SessionState{};  // local, no caller line
    Session.AnsiEnabled = in.Flag();
    Session.QuietMode = false;
    for (int number = 1; number <= 4; ++number)
        ColourText(Node, number).assign(in.Flag() ? CodeText(in, 10) : in.Text(10));

    while (!in.Empty()) {
        const bool plain = in.Flag();
        const std::string text = plain ? in.Text(255) + in.Text(255) : CodeText(in, 600);
        const std::string expected = ModelExpansion(text, Session.AnsiEnabled);
        const std::string got = ExpandColourCodes(text);
        FUZZ_CHECK_MSG(got == expected, "\"" + Escaped(text) + "\" gave \"" + Escaped(got) + "\", not \"" +
                                            Escaped(expected) + "\"");
        std::string pipes = text.substr(0, 255);
        ExpandPipeCodes(pipes);
        FUZZ_CHECK(pipes == ModelPipePass(text.substr(0, 255), Session.AnsiEnabled));

        // What Print and PrintLn show locally is the expansion, as the
        // interpreter would show it (PrintLn's line end counts toward 255).
        const ScreenState printed = ShownBy([](const std::string& t) { Print(t); }, text);
        const ScreenState model = ShownBy([](const std::string& t) { AnsiWriteText(t); }, expected);
        FUZZ_CHECK_MSG(printed == model, ScreenDifference(printed, model));
        const ScreenState printedLine = ShownBy([](const std::string& t) { PrintLn(t); }, text);
        const ScreenState modelLine =
            ShownBy([](const std::string& t) { AnsiWriteText(t); }, (expected + "\r\n").substr(0, 255));
        FUZZ_CHECK_MSG(printedLine == modelLine, ScreenDifference(printedLine, modelLine));
    }
    return 0;
}
