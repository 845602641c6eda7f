/*
 * Turns the program's arguments into Session settings in two separate walks, with a third that
 * looks ahead without touching Session. The applying passes check the shape of each argument
 * through CheckedSwitch and end the program at the first fault, whereas WalkNodeSwitches reports
 * the fault as a result, so its rules for N, P and ? have to stay in step with FirstSwitchPass.
 * Later switches overwrite earlier ones. The first pass has to run before the second, since only
 * it answers the help switch and sets the node and drop directory.
 */
#include "session/command_line.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/process/clock.h"
#include "platform/terminal/local_console.h"
#include "platform/process/program_exit.h"
#include "session/program_arguments.h"
#include "session/run_log.h"
#include "session/session_state.h"

namespace {

// Reads the second character unchecked, so the argument must already be known to hold two or more;
// CheckedSwitch and WalkNodeSwitches see to that.
char SwitchLetter(std::string_view argument) {
    const char c = argument[1];
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

// Every argument is a switch: "-" or "/" and at least one letter after it.
std::string_view CheckedSwitch(int number) {
    const std::string_view argument = Argument(number);
    // CommandLineError does not return, so whatever gets past this test has the form of a switch.
    // The letter is not judged here: one that neither pass knows is skipped by their default
    // cases.
    if (argument.size() < 2 || (argument[0] != '-' && argument[0] != '/'))
        CommandLineError(argument, 2);
    return argument;
}

// The value after the letter, without one optional ":"; the switch must
// be at least three characters long.
std::string_view SwitchValue(std::string_view argument) {
    // -T:30 and -T30 both give 30. A bare -T: passes the length test and gives an empty value,
    // which DecimalNumber then refuses.
    if (argument.size() < 3) CommandLineError(argument, 2);
    std::string_view rest = argument.substr(2);
    if (!rest.empty() && rest[0] == ':') rest.remove_prefix(1);
    return rest;
}

// A signed decimal number: leading blanks, an optional sign, digits and
// nothing after them.
std::optional<int32_t> DecimalNumber(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    if (i == text.size()) return std::nullopt;
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
        // Stopping here keeps long digit strings from overflowing the 64-bit value. The extra one
        // lets 2147483648 through for -2147483648; without the minus sign the final range check
        // refuses it.
        if (value > int64_t(INT32_MAX) + 1) return std::nullopt;
    }
    if (negative) value = -value;
    if (value > INT32_MAX || value < INT32_MIN) return std::nullopt;
    return int32_t(value);
}

void SetTimeLimitSwitch(std::string_view argument) {
    const auto number = DecimalNumber(SwitchValue(argument));
    if (!number) CommandLineError("/T", 3);
    // The limit is held in one byte, and a door never grants more than an hour.
    int minutes = int(uint32_t(*number) & 0xff);
    if (minutes > 60) minutes = 60;
    Session.TimeLimitMinutes = int16_t(minutes);
    Session.TimeLimitActive = true;
    Session.SessionStart = ReadWallClock();
}

void SetDropDirSwitch(std::string_view argument) {
    std::string dir(SwitchValue(argument));
    // The empty test must come first, since back() on an empty string is undefined. -P: alone thus
    // goes on as a single backslash.
    if (dir.empty() || dir.back() != '\\') dir += '\\';
    Session.DropDir.assign(CutDirectory(dir));
}

std::string HelpLine(std::string_view text) {
    std::string line(text);
    // Pads or cuts to 78 characters so that the closing bar lands in column 79, in line with the
    // box's corners.
    line.resize(78, ' ');
    return line + "|";
}

// Below the kit's box: the door's own switch, the Unix switches and the
// environment that a sysop on Linux sets up.
constexpr std::string_view HelpAdditions[] = {
    "",
    " -K          Price of one message in upload bytes: -K250000 (default 500000)",
    " --check     Check the node's set-up, change nothing: tollnote --check -N1",
    "             (a line per check: ok, WARN or FAIL; exit code 0 unless one fails)",
    " --version   Show the version",
    " --help      This help screen",
    "",
    " PCEXPRESS          BBS home directory: C:\\PCE, or a host path /srv/bbs/pce",
    " TOLLNOTE_DRIVE_X   Host directory of DOS drive X: (TOLLNOTE_DRIVE_C=/srv/bbs)",
    " TOLLNOTE_COMn      Caller's line on COM n: a device (unset: /dev/ttyS0 for",
    "                    COM1), fd:N, stdio, telnet:fd:N or telnet:stdio",
    " TOLLNOTE_LOG       File for the run log (runs are always logged to syslog)",
    " TOLLNOTE_CHARSET   Caller's character set: cp437 (default) or utf-8",
    " TOLLNOTE_CONSOLE   Terminal device to be the node's screen and keyboard",
};

// Where the first pass would end, read without reporting anything.
enum class FirstPassEnd : uint8_t {
    Settled,      // every switch read
    BadArgument,  // it would stop at a bad argument: not a switch, a bad node, a P without a path
    Help,         // it would reach "?" first
};

// Must accept and refuse what FirstSwitchPass does, in the same order: with foo -? the result is
// BadArgument, with -? foo it is Help. An early return leaves found partly filled, so its contents
// count only after Settled.
FirstPassEnd WalkNodeSwitches(NodeSwitches& found) {
    found = NodeSwitches{};
    for (int number = 1; number <= ArgumentCount(); ++number) {
        const std::string_view argument = Argument(number);
        if (argument.size() < 2 || (argument[0] != '-' && argument[0] != '/')) return FirstPassEnd::BadArgument;
        switch (SwitchLetter(argument)) {
        case 'N':
            if (argument.back() < '0' || argument.back() > '9') return FirstPassEnd::BadArgument;
            // The last character is the node, not the whole value: -N:12 gives node 2. It is kept
            // as a digit character, ready to be appended to a file name.
            found.node = argument.back();
            break;
        case 'P': {
            if (argument.size() < 3) return FirstPassEnd::BadArgument;
            std::string_view rest = argument.substr(2);
            if (rest[0] == ':') rest.remove_prefix(1);
            std::string dir(rest);
            if (dir.empty() || dir.back() != '\\') dir += '\\';
            found.dropDir = CutDirectory(dir);
            break;
        }
        case 'L': found.local = true; break;
        case '?': return FirstPassEnd::Help;
        default: break;
        }
    }
    return FirstPassEnd::Settled;
}

}  // namespace

void FirstSwitchPass() {
    for (int number = 1; number <= ArgumentCount(); ++number) {
        const std::string_view argument = CheckedSwitch(number);
        switch (SwitchLetter(argument)) {
        case 'N': {
            const char last = argument.back();
            if (last < '0' || last > '9') CommandLineError(argument, 4);
            Session.NodeNumber = last;
            break;
        }
        case 'P': SetDropDirSwitch(argument); break;
        case '?': ShowSwitchHelp();
        default: break;
        }
    }
}

bool HelpSwitchAhead() {
    NodeSwitches ignored;
    return WalkNodeSwitches(ignored) == FirstPassEnd::Help;
}

bool ReadNodeSwitches(NodeSwitches& found) { return WalkNodeSwitches(found) == FirstPassEnd::Settled; }

void SecondSwitchPass() {
    for (int number = 1; number <= ArgumentCount(); ++number) {
        const std::string_view argument = CheckedSwitch(number);
        switch (SwitchLetter(argument)) {
        case 'A': Session.AnsiEnabled = false; break;
        case 'C': Session.CarrierCheck = false; break;
        case 'D': Session.DirectWrites = false; break;
        case 'L': Session.LocalMode = true; break;
        case 'Q': Session.QuietMode = true; break;
        case 'T': SetTimeLimitSwitch(argument); break;
        default: break;
        }
    }
}

// The code is both the number in the message and the exit status. The text fills in the message
// only for code 3, where /T gives /T:n; otherwise it appears only in the run log line, after the
// message.
void CommandLineError(std::string_view text, uint8_t code) {
    std::string message;
    switch (code) {
    case 2: message = "Unknown or incorrect argument on command line."; break;
    case 3: message = "Invalid or missing value in " + std::string(text) + ":n. 'n' should be a number."; break;
    case 4: message = "Invalid or missing value in /N:n. 'n' should be 0..9"; break;
    default: break;
    }
    const std::string error = "ERROR #" + std::to_string(code) + ", " + message;
    LocalWriteLn("Abnormal termination of program:");
    LocalWriteLn(error);
    // Must come before ProgramExit, which does not return, or the run log would miss the failure.
    RunLogOutcome(RunOutcome::Failed, error + " (argument " + std::string(text) + ")");
    LocalWriteLn("");
    LocalWriteLn("Use /? or -? for help with command line switches.");
    LocalWriteLn("");
    ProgramExit(code);
}

std::vector<std::string> SwitchHelpLines() {
    std::vector<std::string> lines = {
        "",
        "." + std::string(77, '-') + ".",
        HelpLine("| Syntax: -|/ SWITCH [:] (VALUE), f.e. -N1 or /N:1"),
        ")" + std::string(77, '-') + "(",
        HelpLine("| -A   Force no ANSI color"),
        HelpLine("| -C   Force no carrier checking"),
        HelpLine("| -D   Force no direct screen writes"),
        HelpLine("| -L   Force local mode"),
        HelpLine("| -N   Node number"),
        HelpLine("| -P   Path to the drop file, if not in PCEXPRESS"),
        HelpLine("| -Q   Local quiet mode"),
        HelpLine("| -T   Time limit override"),
        HelpLine("| -?   This help screen"),
        "`" + std::string(49, '-') + "[ ZudAre v" + std::string(KitVersionText) + " by Tarnex ]--'",
    };
    lines.insert(lines.end(), std::begin(HelpAdditions), std::end(HelpAdditions));
    return lines;
}

void ShowSwitchHelp() {
    RunLogSkip();
    for (const std::string& line : SwitchHelpLines()) LocalWriteLn(line);
    ProgramExit(0);
}
