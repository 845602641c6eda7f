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

std::vector<ExitHandler>& Handlers() {
    static std::vector<ExitHandler> handlers;
    return handlers;
}

int exitCode = 0;
bool ending = false;
std::string endReason;
ProgramEndHook endHook = nullptr;

// Readable while a signal waits to be serviced: an eventfd is one
// descriptor, and cheaper to make at start-up than a pipe.
int wakeFd = -1;
volatile sig_atomic_t pendingSignal = 0;
SignalStop signalStop = nullptr;

void OnSignal(int signo) {
    const int savedErrno = errno;
    if (pendingSignal == 0) pendingSignal = signo;
    if (wakeFd >= 0) {
        const uint64_t one = 1;
        (void)!write(wakeFd, &one, sizeof one);
    }
    errno = savedErrno;
}

void DrainWakeFd() {
    if (wakeFd < 0) return;
    uint64_t count = 0;  // one read takes the whole count
    (void)!read(wakeFd, &count, sizeof count);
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

void WriteToStandardError(std::string_view line) {
    std::string out(line);
    out += '\n';
    (void)!write(STDERR_FILENO, out.data(), out.size());
}

MessageSink messageSink = WriteToStandardError;

}  // namespace

void InstallExitHandler(ExitHandler handler) { Handlers().push_back(handler); }

void SetExitCode(int code) { exitCode = code; }
int CurrentExitCode() { return exitCode; }
bool ProgramEnding() { return ending; }
void NoteEndReason(std::string_view reason) { endReason.assign(reason); }
const std::string& EndReason() { return endReason; }
void SetProgramEndHook(ProgramEndHook hook) { endHook = hook; }

void ProgramExit(int code) {
    // A handler that itself ends the program (an I/O error in the drop-file
    // write-back) lands here again: it sets its code and the remaining,
    // older handlers still run, each exactly once.
    exitCode = code;
    ending = true;
    auto& handlers = Handlers();
    while (!handlers.empty()) {
        const ExitHandler handler = handlers.back();
        handlers.pop_back();
        handler();
    }
    std::fflush(nullptr);
    if (endHook) {
        // The next run in this process starts afresh.
        ending = false;
        endReason.clear();
        endHook(exitCode & 0xff);
    }
    std::exit(exitCode & 0xff);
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

void SetMessageSink(MessageSink sink) { messageSink = sink ? sink : WriteToStandardError; }

void SysopMessage(std::string_view line) { messageSink(line); }

void InstallSignalHandling() {
    if (wakeFd < 0) wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);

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

int SignalWakeFd() { return wakeFd; }
int PendingSignal() { return pendingSignal; }

void SetSignalStop(SignalStop stop) { signalStop = stop; }

void DefaultSignalStop(int signo) {
    const std::string text = std::string("Stopped by signal ") + SignalName(signo) + ".";
    ProgramStop({.code = signo == SIGHUP ? 99 : 1, .sysopLines = {text}, .reason = text});
}

void ServicePendingSignal() {
    DrainWakeFd();
    const int signo = pendingSignal;
    if (signo == 0) return;
    // While the exit path runs (its drain waits too), a second signal must
    // not start another end: the program is already on its way out.
    if (ending) return;
    pendingSignal = 0;
    if (signalStop) signalStop(signo);
    DefaultSignalStop(signo);
}
