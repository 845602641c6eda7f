#include "console/colour_codes.h"

#include <string>
#include <string_view>

#include "console/text_helpers.h"
#include "platform/terminal/pc_colours.h"
#include "session/session_state.h"

namespace {

constexpr char Esc = 27;

void CutText(std::string& text) {
    if (text.size() > MaxText) text.resize(MaxText);
}

bool IsDigitIn(char c, char low, char high) { return c >= low && c <= high; }

std::string StoredColourText(int number) { return ColourText(Node, number).str(); }

// What a "|" code of value 00..59 turns into with ANSI.
std::string PipeExpansion(int value) {
    if (value <= 15) return ForegroundSequence(uint8_t(value)) + "m";
    if (value >= 20 && value <= 35) return ForegroundSequence(uint8_t(value - 20 + 128)) + "m";
    if (value >= 40 && value <= 47) return BackgroundSequence(uint8_t(value - 40)) + "m";
    if (value >= 51 && value <= 54) return StoredColourText(value - 50);
    return {};
}

// What "@X" followed by the digits d1 (0..2) and d2 (0..7) turns into with ANSI.
std::string AtExpansion(char d1, char d2) {
    if (d1 == '0') {
        switch (d2) {
            case '0': return std::string(1, Esc) + "[0m";
            case '1': return std::string(1, Esc) + "[1m";
            case '2': return std::string(1, Esc) + "[5m";
            case '7': return {};
            default: return StoredColourText(d2 - '3' + 1);
        }
    }
    // The digit is already an ANSI colour digit and is sent as it stands.
    return std::string(1, Esc) + "[" + (d1 == '1' ? "3" : "4") + d2 + "m";
}

// The shared left-to-right scan: `codeLength` characters from a `marker`
// form a code when `match` accepts them; each code is replaced by what
// `expand` gives (with ANSI) or by nothing. Expansions are never rescanned.
template <typename Match, typename Expand>
void ExpandCodes(std::string& text, char marker, std::size_t codeLength, Match match, Expand expand) {
    std::string output;
    std::string_view rest = text;
    while (true) {
        const std::size_t at = rest.find(marker);
        if (at == std::string_view::npos) break;
        const bool isCode = rest.size() - at >= codeLength && match(rest.substr(at, codeLength));
        if (isCode) {
            output.append(rest.substr(0, at));
            if (Session.AnsiEnabled) output += expand(rest.substr(at, codeLength));
            rest.remove_prefix(at + codeLength);
        } else {
            output.append(rest.substr(0, at + 1));
            rest.remove_prefix(at + 1);
        }
        CutText(output);
    }
    output.append(rest);
    CutText(output);
    text = std::move(output);
}

}  // namespace

std::string ForegroundSequence(uint8_t colour) {
    std::string seq(1, Esc);
    seq += '[';
    int rest = colour;
    if (rest >= 128) {
        rest -= 128;
        seq += "5;";
    } else {
        seq += "0;";
    }
    if (rest > 7) {
        rest -= 8;
        seq += "1;";
    }
    seq += '3';
    seq += char('0' + AnsiDigitOfPc[std::size_t(rest & 7)]);
    return seq;
}

std::string BackgroundSequence(uint8_t colour) {
    std::string seq(1, Esc);
    seq += "[4";
    seq += char('0' + AnsiDigitOfPc[colour & 7]);
    return seq;
}

void ExpandPipeCodes(std::string& text) {
    ExpandCodes(
        text, '|', 3,
        [](std::string_view code) { return IsDigitIn(code[1], '0', '5') && IsDigitIn(code[2], '0', '9'); },
        [](std::string_view code) { return PipeExpansion((code[1] - '0') * 10 + (code[2] - '0')); });
}

void ExpandAtCodes(std::string& text) {
    ExpandCodes(
        text, '@', 4,
        [](std::string_view code) {
            return (code[1] == 'X' || code[1] == 'x') && IsDigitIn(code[2], '0', '2') &&
                   IsDigitIn(code[3], '0', '7');
        },
        [](std::string_view code) { return AtExpansion(code[2], code[3]); });
}
