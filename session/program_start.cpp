/*
 * Brings the program up in two steps: the arguments are stored before the local console starts,
 * and the serial exit handler is installed before the session starts.
 */
#include "session/program_start.h"

#include "console/ansi_interpreter.h"
#include "platform/local_console.h"
#include "platform/program_exit.h"
#include "platform/serial_port.h"
#include "platform/sysop_console.h"
#include "session/session_start.h"
#include "session/session_state.h"

void StartLocalConsole(int argc, char** argv) {
    SetProgramArguments(argc, argv);
    InstallSignalHandling();
    LocalConsoleStart();
}

void StartSession() {
    ComInstallExitHandler();
    AnsiReset();
    SessionStart();
    SysopConsoleStart();
}
