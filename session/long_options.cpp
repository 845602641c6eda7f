#include "session/long_options.h"

#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/process/program_exit.h"
#include "platform/terminal/printable_text.h"

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
char Upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

// Edits (insert, delete, replace, swap two neighbours) that turn one text
// into the other, ignoring case: "--Check" is 0 from "--check", "--verison" 1
// from "--version".
std::size_t TypoDistance(std::string_view a, std::string_view b) {
    const std::size_t n = a.size(), m = b.size();
    std::vector<std::vector<std::size_t>> d(n + 1, std::vector<std::size_t>(m + 1));
    for (std::size_t i = 0; i <= n; ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= m; ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= n; ++i)
        for (std::size_t j = 1; j <= m; ++j) {
            const std::size_t cost = Lower(a[i - 1]) == Lower(b[j - 1]) ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && Lower(a[i - 1]) == Lower(b[j - 2]) && Lower(a[i - 2]) == Lower(b[j - 1]))
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[n][m];
}

// The long option nearest to the argument, and how far it is. Only the
// start of a long argument can be a typo of an option; what runs on after
// it ("--check-N1", "--help=all") counts as one edit.
std::pair<std::size_t, std::size_t> NearestIndex(std::string_view argument) {
    std::size_t nearest = 0, best = SIZE_MAX;
    for (std::size_t i = 0; i < LongOptions.size(); ++i) {
        const std::string_view option = LongOptions[i];
        std::size_t distance = TypoDistance(argument, option);
        if (argument.size() > option.size())
            distance = std::min(distance, TypoDistance(argument.substr(0, option.size()), option) + 1);
        if (distance < best) {
            best = distance;
            nearest = i;
        }
    }
    return {nearest, best};
}

// The letters of the BBS's switches and the door's own K.
bool IsSwitchLetter(char c) { return std::string_view("ACDKLNPQT?").find(Upper(c)) != std::string_view::npos; }

bool IsLongOption(std::string_view argument) {
    return std::find(LongOptions.begin(), LongOptions.end(), argument) != LongOptions.end();
}

}  // namespace

void RefuseUnknownLongOptions(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (!argument.starts_with("--") || IsLongOption(argument)) continue;
        const auto [index, distance] = NearestIndex(argument);
        std::string guess = std::string(LongOptions[index]);
        // Far from every long option but a BBS switch with one dash too
        // many ("--N1", "--K250000"): that is the likelier meaning.
        if (distance > 2 && argument.size() > 2 && IsSwitchLetter(argument[2]))
            guess = "the switch " + EscapedHostText(argument.substr(1)) + ", or " + guess;
        const std::string line = "tollnote: unknown option " + EscapedHostText(argument) + "; did you mean " + guess +
                                 "? (tollnote --help lists the options and switches)\n";
        (void)!write(STDERR_FILENO, line.data(), line.size());
        ProgramExit(2);
    }
}
