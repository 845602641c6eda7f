// The door's entry point: Unix habits first, then the start-up and the door.
#include <cstdio>
#include <string>
#include <string_view>

#include "door/door_main.h"
#include "door/door_state.h"
#include "platform/process/program_exit.h"
#include "platform/process/standard_output.h"
#include "door/program_start.h"
#include "door/setup_check.h"
#include "session/command_line.h"
#include "session/long_options.h"
#include "session/node_claim.h"
#include "session/program_arguments.h"

namespace {

// Unix habits on top of the BBS's switches, looked at before anything else.
bool HasArgument(int argc, char** argv, std::string_view wanted) {
    for (int i = 1; i < argc; ++i)
        if (wanted == argv[i]) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    // A mistyped long option ends here, before any file or port is opened.
    RefuseUnknownLongOptions(argc, argv);
    if (HasArgument(argc, argv, "--version")) {
        std::printf("%s %s\n", std::string(ProductName).c_str(), std::string(VersionText).c_str());
        ProgramExit(StandardOutputExitCode("tollnote", 0));
    }
    // The preflight prints plain lines and never takes over the terminal.
    if (HasArgument(argc, argv, "--check")) {
        SetProgramArguments(argc, argv);
        RunSetupCheck();
    }
    // --help is the Unix habit: plain lines on standard output, whatever it
    // is. -? stays the BBS's help screen, on the node's screen.
    if (HasArgument(argc, argv, "--help")) {
        for (const std::string& line : SwitchHelpLines()) std::printf("%s\n", line.c_str());
        ProgramExit(StandardOutputExitCode("tollnote", 0));
    }
    // The node wrapper's two helpers (tools/tollnote-freenode).
    if (HasArgument(argc, argv, "--take-node")) TakeNodeOnDescriptor();
    if (HasArgument(argc, argv, "--drop-file")) {
        SetProgramArguments(argc, argv);
        PrintDropFilePath();
    }
    // Before the node's screen, keyboard or files are touched: a second
    // door on a busy node ends here and leaves them to the first.
    SetProgramArguments(argc, argv);
    ClaimNodeBeforeStart();
    StartLocalConsole(argc, argv);
    StartSession();
    DoorMain();
}
