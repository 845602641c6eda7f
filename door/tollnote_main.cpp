// The door's entry point: Unix habits first, then the start-up and the door.
#include <unistd.h>

#include <cstring>
#include <string>
#include <string_view>

#include "door/door_main.h"
#include "door/door_state.h"
#include "platform/process/program_exit.h"
#include "door/program_start.h"
#include "door/setup_check.h"
#include "session/command_line.h"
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
    if (HasArgument(argc, argv, "--version")) {
        const std::string version = std::string(ProductName) + " " + std::string(VersionText) + "\n";
        if (write(STDOUT_FILENO, version.data(), version.size()) < 0) ProgramExit(1);
        ProgramExit(0);
    }
    // The preflight prints plain lines and never takes over the terminal.
    if (HasArgument(argc, argv, "--check")) {
        SetProgramArguments(argc, argv);
        RunSetupCheck();
    }
    // The node wrapper's two helpers (tools/tollnote-freenode).
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument.starts_with("--take-node=")) TakeNodeOnDescriptor(argument.substr(12));
    }
    if (HasArgument(argc, argv, "--drop-file")) {
        SetProgramArguments(argc, argv);
        PrintDropFilePath();
    }
    // Before the node's screen, keyboard or files are touched: a second
    // door on a busy node ends here and leaves them to the first.
    SetProgramArguments(argc, argv);
    if (!HasArgument(argc, argv, "--help")) ClaimNodeBeforeStart();
    StartLocalConsole(argc, argv);
    if (HasArgument(argc, argv, "--help")) ShowSwitchHelp();
    StartSession();
    DoorMain();
}
