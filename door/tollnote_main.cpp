// Start-up in the order the modules depend on each other: signals and the
// local console first (their handler restores the terminal last), then the
// serial driver's handler, the caller console, and the session, whose exit
// path runs first at every end after it has started.
#include <unistd.h>

#include <cstring>
#include <string>
#include <string_view>

#include "console/ansi_interpreter.h"
#include "door/door_main.h"
#include "door/door_state.h"
#include "platform/local_console.h"
#include "platform/program_exit.h"
#include "platform/serial_port.h"
#include "platform/sysop_console.h"
#include "session/session_start.h"
#include "session/session_state.h"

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
    SetProgramArguments(argc, argv);
    InstallSignalHandling();
    LocalConsoleStart();
    if (HasArgument(argc, argv, "--help")) ShowSwitchHelp();
    ComInstallExitHandler();
    AnsiReset();
    SessionStart();
    SysopConsoleStart();
    DoorMain();
}
