/*
 * Brings the program from bare arguments to a running session in two steps, and can put the
 * modules' state back for another run in the same process. StartLocalConsole comes first, then
 * StartSession, which layers the session and the sysop's hooks on top of that console.
 * ResetProgramState undoes their in-memory effects but starts nothing again.
 */
#include "door/program_start.h"

#include "console/ansi_interpreter.h"
#include "console/carrier_watchdog.h"
#include "console/caller_charset.h"
#include "console/input.h"
#include "console/local_keys.h"
#include "console/sysop_hooks.h"
#include "platform/terminal/local_console.h"
#include "platform/terminal/pc_speaker.h"
#include "platform/process/program_exit.h"
#include "platform/process/wait.h"
#include "platform/serial/serial_port.h"
#include "sysop/sysop_console.h"
#include "session/session_start.h"
#include "session/program_arguments.h"
#include "door/door_state.h"
#include "session/node_claim.h"
#include "session/node_files.h"
#include "session/run_log.h"
#include "session/session_check.h"
#include "session/session_state.h"

void StartLocalConsole(int argc, char** argv) {
    SetProgramArguments(argc, argv);
    InstallSignalHandling();
    LocalConsoleStart({.standardIoIsCaller = ComStandardIoMayBeCaller()});
}

void StartSession() {
    ComInstallExitHandler();
    AnsiReset();
    SessionStart();
    InstallSysopConsoleHooks();
    // After the bar's minutes: a wait shows the minute that turned before
    // it acts on a lost carrier.
    InstallCarrierWatchdog();
}

void ResetProgramState() {
    ResetProgramEnd();
    ResetWait();
    ResetSessionRecords();
    ResetNodeFiles();
    ResetNodeClaim();
    ResetRunLog();
    ResetChecks();
    AnsiReset();
    ResetCallerCharset();
    ResetInput();
    // The null keys and the empty hook set take out what an earlier run installed, so a test that
    // needs the hotkeys afterwards has to call InstallSysopConsoleHooks again.
    OverrideLocalKeys(nullptr);
    InstallSysopHooks({});
    SpeakerSilence();
    ResetSysopConsole();
    Door = DoorState{};
}

void InstallSysopConsoleHooks() {
    InstallSysopHooks({SysopHotkey, SysopHotkeyWhileLineHeld});
    InstallMinutesFieldDuty();
}
