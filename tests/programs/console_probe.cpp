// Runs the program's real start-up, then drives the caller console from a
// script in $CONSOLE_PROBE instead of the door, and reports each result on
// the node's console. Commands, separated by newlines:
//   key         GetKey; reports "key N remote|local"
//   keys N      N times key
//   field M     InputField with maximum M, cleared; reports "field [TEXT] aborted|entered"
//   line M      InputLine, reported the same way
//   print TEXT  Print(TEXT), with "\e" standing for ESC
//   println TEXT
//   flush       FlushInput
//   flood N     N lines of 200 characters to the caller; reports "flooded"
//   exit N      end the program with code N
// The script's end ends the program with code 0.
#include <cstdlib>
#include <string>
#include <string_view>

#include "console/input.h"
#include "console/output.h"
#include "console/text_helpers.h"
#include "platform/terminal/local_console.h"
#include "platform/process/program_exit.h"
#include "platform/serial/serial_port.h"
#include "door/program_start.h"
#include "sysop/sysop_console.h"
#include "session/session_state.h"

namespace {

std::string Unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'e') {
            out += char(27);
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

void ReportKey(uint8_t key) {
    LocalWriteLn("key " + IntToStr(key) + (Input.LastKeyRemote ? " remote" : " local"));
}

void ReportField(std::string_view what, const std::string& text) {
    LocalWriteLn(std::string(what) + " [" + text + "] " + (Input.InputAborted ? "aborted" : "entered"));
}

void RunCommand(std::string_view command) {
    const std::size_t space = command.find(' ');
    const std::string_view verb = command.substr(0, space);
    const std::string_view rest = space == std::string_view::npos ? "" : command.substr(space + 1);
    if (verb == "key") {
        ReportKey(GetKey());
    } else if (verb == "keys") {
        for (int32_t n = StrToLong(rest); n > 0; --n) ReportKey(GetKey());
    } else if (verb == "field" || verb == "line") {
        std::string text;
        if (verb == "field")
            InputField(text, StrToLong(rest), true);
        else
            InputLine(text, StrToLong(rest), true);
        ReportField(verb, text);
    } else if (verb == "print") {
        Print(Unescape(rest));
    } else if (verb == "println") {
        PrintLn(Unescape(rest));
    } else if (verb == "flush") {
        FlushInput();
    } else if (verb == "flood") {
        const std::string text(200, '#');
        for (int32_t n = StrToLong(rest); n > 0; --n) PrintLn(text);
        LocalWriteLn("flooded");
    } else if (verb == "exit") {
        ProgramExit(StrToLong(rest));
    } else if (!verb.empty()) {
        LocalWriteLn("probe: unknown command " + std::string(verb));
        ProgramExit(2);
    }
}

}  // namespace

int main(int argc, char** argv) {
    StartLocalConsole(argc, argv);
    StartSession();
    SysopConsoleStart();

    const char* script = std::getenv("CONSOLE_PROBE");
    std::string_view rest = script ? script : "";
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        RunCommand(rest.substr(0, end));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    ProgramExit(0);
}
