// The one way the program ends. End-of-program handlers run newest first,
// then the process exits with the code. A handler may change the code
// (a failed drop-file write-back turns a normal end into 103).
#pragma once

#include <string>
#include <string_view>

using ExitHandler = void (*)();

void InstallExitHandler(ExitHandler handler);
[[noreturn]] void ProgramExit(int code);
void SetExitCode(int code);
int CurrentExitCode();
bool ProgramEnding();  // true once ProgramExit has begun running the handlers

// Why the program ends, in the sysop's words, for the run log; the latest
// note counts. The I/O error stop and the signal stops note theirs.
void NoteEndReason(std::string_view reason);
const std::string& EndReason();

// An I/O failure that nothing handles: a line for the sysop, then the end
// with the run time's error number (100 read short, 101 write failed, ...).
[[noreturn]] void RunTimeError(int code, std::string_view what);
// The sysop's line for such an error: "I/O error 100 (disk read error): what".
std::string IoErrorText(int code, std::string_view what);

// Signals never act inside the handler: it records the signal and wakes the
// poll loops through SignalWakeFd(); ServicePendingSignal() then ends the
// program on the main line. SIGPIPE and SIGXFSZ are ignored, so a broken
// pipe or a file-size limit shows up as a failed write.
void InstallSignalHandling();
int SignalWakeFd();          // readable while a signal waits to be serviced
int PendingSignal();         // 0 when none
void ServicePendingSignal(); // ends the program if a terminating signal arrived

// How a terminating signal ends the program; the session replaces the
// default (plain ProgramExit) once it owns the exit path.
using SignalStop = void (*)(int signo);
void SetSignalStop(SignalStop stop);
// The default: SIGHUP ends with 99 and no message; SIGTERM, SIGINT and
// SIGQUIT write "Stopped by signal SIGTERM." (or the like) and end with 1.
[[noreturn]] void DefaultSignalStop(int signo);
