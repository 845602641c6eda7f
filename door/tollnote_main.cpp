// Start-up in the order the modules depend on each other: signals and the
// local console first (their handler restores the terminal last), then the
// serial driver's handler, the caller console, and the session, whose exit
// path runs first at every end after it has started.
#include <cstring>

#include "console/ansi_interpreter.h"
#include "door/door_main.h"
#include "platform/local_console.h"
#include "platform/program_exit.h"
#include "platform/serial_port.h"
#include "session/session_start.h"
#include "session/session_state.h"

int main(int argc, char** argv) {
    SetProgramArguments(argc, argv);
    InstallSignalHandling();
    LocalConsoleStart();
    ComInstallExitHandler();
    AnsiReset();
    SessionStart();
    DoorMain();
}
