#include "platform/process/program_exit.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void WriteToStandardError(std::string_view line) {
    std::string out(line);
    out += '\n';
    (void)!write(STDERR_FILENO, out.data(), out.size());
}

// The program's end: its handlers and code, and the signals that may bring it.
struct ProgramEndState {
    std::vector<ExitHandler> handlers;  // run newest first
    int exitCode = 0;
    bool ending = false;
    std::string endReason;
    MessageSink messageSink = WriteToStandardError;
    SignalStop signalStop = nullptr;
    ProgramEndHook endHook = nullptr;  // the fuzz and replay builds' unwinding
    // Written by the signal handler.
    volatile sig_atomic_t pendingSignal = 0;
    // Readable while a signal waits to be serviced, made once for the
    // process: an eventfd is one descriptor, cheaper to make than a pipe.
    int wakeFd = -1;
};
ProgramEndState programEnd;

void OnSignal(int signo) {
    const int savedErrno = errno;
    if (programEnd.pendingSignal == 0) programEnd.pendingSignal = signo;
    if (programEnd.wakeFd >= 0) {
        const uint64_t one = 1;
        (void)!write(programEnd.wakeFd, &one, sizeof one);
    }
    errno = savedErrno;
}

void DrainWakeFd() {
    if (programEnd.wakeFd < 0) return;
    uint64_t count = 0;  // one read takes the whole count
    (void)!read(programEnd.wakeFd, &count, sizeof count);
}

const char* SignalName(int signo) {
    switch (signo) {
    case SIGHUP: return "SIGHUP";
    case SIGINT: return "SIGINT";
    case SIGQUIT: return "SIGQUIT";
    case SIGTERM: return "SIGTERM";
    default: return "an unknown signal";
    }
}

}  // namespace

void ResetProgramEnd() {
    programEnd.handlers.clear();
    programEnd.exitCode = 0;
    programEnd.ending = false;
    programEnd.endReason.clear();
    programEnd.signalStop = nullptr;
    DrainWakeFd();
    programEnd.pendingSignal = 0;
}

void InstallExitHandler(ExitHandler handler) { programEnd.handlers.push_back(handler); }

void SetExitCode(int code) { programEnd.exitCode = code; }
int CurrentExitCode() { return programEnd.exitCode; }
bool ProgramEnding() { return programEnd.ending; }
void NoteEndReason(std::string_view reason) { programEnd.endReason.assign(reason); }
const std::string& EndReason() { return programEnd.endReason; }
void SetProgramEndHook(ProgramEndHook hook) { programEnd.endHook = hook; }

void ProgramExit(int code) {
    // A handler that itself ends the program (an I/O error in the drop-file
    // write-back) lands here again: it sets its code and the remaining,
    // older handlers still run, each exactly once.
    programEnd.exitCode = code;
    programEnd.ending = true;
    auto& handlers = programEnd.handlers;
    while (!handlers.empty()) {
        const ExitHandler handler = handlers.back();
        handlers.pop_back();
        handler();
    }
    std::fflush(nullptr);
    if (programEnd.endHook) {
        // The next run in this process starts afresh.
        programEnd.ending = false;
        programEnd.endReason.clear();
        programEnd.endHook(programEnd.exitCode & 0xff);
    }
    std::exit(programEnd.exitCode & 0xff);
}

void ProgramStop(const StopOutcome& outcome) {
    if (!outcome.callerText.empty() && outcome.tellCaller) outcome.tellCaller(outcome.callerText);
    for (std::string_view line : outcome.sysopLines) SysopMessage(line);
    if (outcome.log == StopLog::ByExitCode)
        NoteEndReason(outcome.reason);
    else if (outcome.noteInRunLog)
        outcome.noteInRunLog(outcome.log, outcome.reason);
    ProgramExit(outcome.code);
}

void SetMessageSink(MessageSink sink) { programEnd.messageSink = sink ? sink : WriteToStandardError; }

void SysopMessage(std::string_view line) { programEnd.messageSink(line); }

void InstallSignalHandling() {
    if (programEnd.wakeFd < 0) programEnd.wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);

    // No SA_RESTART: a wait interrupted by a signal returns at once, and the
    // wake count makes every later poll return too until it is serviced.
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (int signo : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) sigaddset(&action.sa_mask, signo);
    for (int signo : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) sigaction(signo, &action, nullptr);

    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    sigaction(SIGXFSZ, &ignore, nullptr);
}

int SignalWakeFd() { return programEnd.wakeFd; }
int PendingSignal() { return programEnd.pendingSignal; }

void SetSignalStop(SignalStop stop) { programEnd.signalStop = stop; }

void DefaultSignalStop(int signo) {
    const std::string text = std::string("Stopped by signal ") + SignalName(signo) + ".";
    ProgramStop({.code = signo == SIGHUP ? 99 : 1, .sysopLines = {text}, .reason = text});
}

void ServicePendingSignal() {
    DrainWakeFd();
    const int signo = programEnd.pendingSignal;
    if (signo == 0) return;
    // While the exit path runs (its drain waits too), a second signal must
    // not start another end: the program is already on its way out.
    if (programEnd.ending) return;
    programEnd.pendingSignal = 0;
    if (programEnd.signalStop) programEnd.signalStop(signo);
    DefaultSignalStop(signo);
}
