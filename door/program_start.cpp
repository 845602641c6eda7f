#include "door/program_start.h"

#include "console/ansi_interpreter.h"
#include "console/carrier_watchdog.h"
#include "console/sysop_hooks.h"
#include "platform/terminal/local_console.h"
#include "platform/process/program_exit.h"
#include "platform/serial/serial_port.h"
#include "sysop/sysop_console.h"
#include "session/session_start.h"
#include "session/program_arguments.h"

void StartLocalConsole(int argc, char** argv) {
    SetProgramArguments(argc, argv);
    InstallSignalHandling();
    LocalConsoleStart({.standardIoIsCaller = ComStandardIoMayBeCaller()});
}

void StartSession() {
    ComInstallExitHandler();
    AnsiReset();
    SessionStart();
    SysopConsoleStart();
    InstallSysopConsoleHooks();
    // After the bar's minutes: a wait shows the minute that turned before
    // it acts on a lost carrier.
    InstallCarrierWatchdog();
}

void InstallSysopConsoleHooks() {
    InstallSysopHooks({SysopHotkey, SysopHotkeyWhileLineHeld});
    InstallMinutesFieldDuty();
}
