// The one way the program ends. End-of-program handlers run newest first,
// then the process exits with the code. A handler may change the code
// (a failed drop-file write-back turns a normal end into 103).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

using ExitHandler = void (*)();

void InstallExitHandler(ExitHandler handler);
[[noreturn]] void ProgramExit(int code);
void SetExitCode(int code);
int CurrentExitCode();
bool ProgramEnding();  // true once ProgramExit has begun running the handlers

// Why the program ends, in the sysop's words, for the run log; the latest
// note counts. The signal stops and the run-time error stop note theirs.
void NoteEndReason(std::string_view reason);
const std::string& EndReason();

// Where the program's own lines for the sysop go (a signal's stop, a run-time
// error): the local console once it has started, standard error before.
using MessageSink = void (*)(std::string_view line);
void SetMessageSink(MessageSink sink);  // nullptr: standard error
void SysopMessage(std::string_view line);

// Every stop that ends the program with a message goes through ProgramStop,
// in this order: the caller's text, the sysop's lines, the run log's note,
// then ProgramExit with the code. The layers above hand in their own ways
// to reach the caller and the run log, which this layer cannot name.
enum class StopLog : uint8_t {
    ByExitCode,  // the run log tells the end by its code, with the reason as its words
    Stopped,     // a watchdog, the sysop or a signal stopped the run
    Failed,      // a fault stopped it
};
struct StopOutcome {
    int code = 0;
    std::string_view callerText{};                         // empty: the caller is told nothing
    void (*tellCaller)(std::string_view text) = nullptr;   // how callerText reaches the caller
    std::initializer_list<std::string_view> sysopLines{};  // each through SysopMessage
    StopLog log = StopLog::ByExitCode;
    std::string_view reason{};                             // the run log's words for the end
    void (*noteInRunLog)(StopLog log, std::string_view reason) = nullptr;  // for Stopped and Failed
};
[[noreturn]] void ProgramStop(const StopOutcome& outcome);

// For the fuzz and replay builds only, which compile with exceptions: once
// the handlers have run, ProgramExit calls the hook instead of exiting, and
// the hook throws back to the code that ran the program's path, so every
// descriptor and lock on the way is released. The hook must not return.
using ProgramEndHook = void (*)(int code);
void SetProgramEndHook(ProgramEndHook hook);  // nullptr: exit as usual

// What one run leaves in the program's end (its handlers, code, reason, a
// pending signal and the session's signal stop) back to where a program
// starts, for tests and fuzz targets that run the modules more than once in
// one process. The message sink stays the local console's, which outlives
// a run there; the end hook stays the fuzz build's; the signal wake-up descriptor stays.
void ResetProgramEnd();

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
// The default: "Stopped by signal SIGTERM." (or the signal's name), then
// 99 for SIGHUP (the line or the terminal hung up) and 1 for SIGTERM,
// SIGINT and SIGQUIT.
[[noreturn]] void DefaultSignalStop(int signo);
