/*
 * Gathers what is learned about a run while it goes on and turns it into one line of key=value
 * fields at exit. RunLogStart installs WriteRunLog as an exit handler; the calls made before the
 * exit only fill the shared runLog record. The handler joins that record with the session state
 * and the exit code, sends the line to syslog and, when TOLLNOTE_LOG names a file, appends it
 * there too. Without RunLogStart nothing is written. The caller's name and the reason go through
 * LogText, which quotes and escapes them.
 */
#include "session/run_log.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/process/clock.h"
#include "platform/process/program_exit.h"
#include "platform/terminal/local_console.h"
#include "platform/terminal/printable_text.h"
#include "session/session_state.h"

namespace {

struct RunLogState {
    bool started = false;
    bool skip = false;
    int64_t startMillis = 0;
    RunOutcome outcome = RunOutcome::None;
    std::string reason;
    // Negative means no cost was recorded, which the line shows as "-"; 0 is a real cost.
    int64_t cost = -1;
    // Kept apart from reason, since a later RunLogOutcome replaces the reason and would lose them.
    std::string setupFaults;
};

RunLogState runLog;

// An end that nobody described, told by its exit code: the watchdogs and
// the sysop's keys (96..99), a signal (1); any other code is a fault.
RunOutcome OutcomeOfCode(int code) {
    if (code == 1 || (code >= 96 && code <= 99)) return RunOutcome::Stopped;
    // A normal exit with no outcome recorded is logged as aborted: "posted" appears only when
    // RunLogOutcome was told so.
    if (code == 0) return RunOutcome::Aborted;
    return RunOutcome::Failed;
}

void AppendToFile(const char* path, const std::string& line) {
    // One write of the whole line: O_APPEND puts it at the end in one
    // piece, whatever other nodes append at the same moment.
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0640);
    ssize_t written = -1;
    int error = 0;
    if (fd >= 0) {
        do written = write(fd, line.data(), line.size());
        while (written < 0 && errno == EINTR);
        // Saved before close, which may change errno; a close error counts only when the write
        // gave none.
        if (written < 0) error = errno;
        if (close(fd) != 0 && error == 0 && written >= 0) error = errno;
    } else {
        error = errno;
    }
    // A short write sets no errno, so the count is checked as well; that case is reported as "cut
    // short".
    if (error == 0 && written == ssize_t(line.size())) return;
    const std::string reason = error != 0 ? std::strerror(error) : "the line was cut short";
    LocalWriteLn(EscapedHostText(std::string("Run log ") + path + ": " + reason + " (TOLLNOTE_LOG)"));
}

int Priority(RunOutcome outcome) {
    return LOG_USER | (outcome == RunOutcome::Failed || outcome == RunOutcome::Busy ? LOG_WARNING : LOG_INFO);
}

void WriteRunLine() {
    RunLogFields fields;
    fields.time = IsoLocalTime();
    fields.node = Session.NodeNumber;
    if (Session.DropRead) {
        // Read only from a drop record that was loaded; otherwise both fields keep their defaults.
        fields.caller = Drop.UserName.str();
        fields.conference = Drop.ConferenceNumber;
    }
    fields.cost = runLog.cost;
    // Only the low eight bits, as a parent process sees the status: -1 is logged as 255.
    fields.exitCode = CurrentExitCode() & 0xff;
    fields.outcome = runLog.outcome != RunOutcome::None ? runLog.outcome : OutcomeOfCode(fields.exitCode);
    fields.durationMillis = MonotonicMillis() - runLog.startMillis;
    fields.local = Session.LocalMode;
    fields.reason = runLog.reason.empty() ? EndReason() : runLog.reason;
    // Set-up faults follow the reason, so a run that ended for another cause still shows why it
    // was local.
    if (!runLog.setupFaults.empty())
        fields.reason += (fields.reason.empty() ? "" : "; ") + runLog.setupFaults;

    const std::string line = RunLogLine(fields);
    openlog("tollnote", LOG_PID, LOG_USER);
    syslog(Priority(fields.outcome), "%s", line.c_str());
    closelog();
    const char* path = std::getenv("TOLLNOTE_LOG");
    if (path && *path) AppendToFile(path, line + "\n");
}

void WriteRunLog() {
    // A skipped run is reset as well, so the skip holds for one run and the next RunLogStart
    // installs the handler again.
    if (!runLog.skip) WriteRunLine();
    // The run is logged. A program that runs the session once more in the
    // same process (the fuzz targets) starts a line of its own.
    runLog = RunLogState{};
}

}  // namespace

void ResetRunLog() { runLog = RunLogState{}; }

void RunLogStart() {
    // A second call keeps the first start time and does not install the handler twice, which would
    // log the run twice.
    if (runLog.started) return;
    runLog.started = true;
    runLog.startMillis = MonotonicMillis();
    InstallExitHandler(WriteRunLog);
}

void RunLogOutcome(RunOutcome outcome, std::string_view reason) {
    // A message stored and charged stays posted when the run is stopped
    // afterwards (the carrier lost while "Saved!" goes out).
    if (runLog.outcome == RunOutcome::Posted && outcome != RunOutcome::Failed) {
        // Only the reason changes here: Posted followed by Stopped with "carrier lost" logs
        // outcome=posted and that reason, while an empty reason keeps the earlier one. Failed does
        // replace Posted.
        if (!reason.empty()) runLog.reason.assign(reason);
        return;
    }
    runLog.outcome = outcome;
    runLog.reason.assign(reason);
}

void RunLogStop(StopLog log, std::string_view reason) {
    RunLogOutcome(log == StopLog::Failed ? RunOutcome::Failed : RunOutcome::Stopped, reason);
}

void RunLogCost(int32_t uploadBytes) { runLog.cost = uploadBytes; }

void RunLogSetupFault(std::string_view text) {
    if (!runLog.setupFaults.empty()) runLog.setupFaults += "; ";
    runLog.setupFaults += text;
}

void RunLogSkip() { runLog.skip = true; }

std::string_view OutcomeName(RunOutcome outcome) {
    switch (outcome) {
    case RunOutcome::Posted: return "posted";
    case RunOutcome::Aborted: return "aborted";
    case RunOutcome::Refused: return "refused";
    case RunOutcome::Busy: return "busy";
    case RunOutcome::Stopped: return "stopped";
    case RunOutcome::Failed: return "failed";
    case RunOutcome::None: break;
    }
    return "unknown";
}

// Returns the text in double quotes, on one line. For example, a=b followed by an ESC byte becomes
// "a\x3db\x1b".
std::string LogText(std::string_view text, bool cp437) {
    static constexpr char Hex[] = "0123456789abcdef";
    // CP437 letters become UTF-8; its control codes stay bytes to escape.
    std::string utf8;
    for (const char c : text) {
        if (cp437 && uint8_t(c) >= 0x80)
            utf8 += Cp437ToUtf8(std::string_view(&c, 1));
        else
            utf8 += c;
    }
    std::string_view rest = utf8;
    std::string out = "\"";
    while (!rest.empty()) {
        const char c = rest[0];
        const std::size_t n = PrintableUtf8Length(rest);
        // The quote, backslash and equals sign are tested before the printable case, which would
        // copy them through unescaped.
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '=') {
            out += "\\x3d";  // no text can look like a field of its own
        } else if (n > 0) {
            out.append(rest.substr(0, n));
            rest.remove_prefix(n);
            continue;
        } else {
            out += "\\x";
            // The cast keeps the index in 0..15 where char is signed; a byte from 0x80 up would
            // otherwise shift to a negative one.
            out += Hex[uint8_t(c) >> 4];
            out += Hex[uint8_t(c) & 0xF];
        }
        // Shared by the branches that use up one byte; after a bad byte the scan resumes at the
        // very next one, so valid text behind it survives.
        rest.remove_prefix(1);
    }
    return out + "\"";
}

std::string RunLogLine(const RunLogFields& f) {
    std::string line = "time=" + f.time;
    line += " node=";
    line += f.node;
    line += " caller=" + LogText(f.caller, true);
    line += " conference=" + (f.conference < 0 ? std::string("-") : std::to_string(f.conference));
    line += " cost=" + (f.cost < 0 ? std::string("-") : std::to_string(f.cost));
    line += " outcome=" + std::string(OutcomeName(f.outcome));
    line += " exit=" + std::to_string(f.exitCode);
    // Cut to tenths, not rounded: 12345 ms gives 12.3s, and 99 ms gives 0.0s.
    line += " duration=" + std::to_string(f.durationMillis / 1000) + "." +
            std::to_string(f.durationMillis % 1000 / 100) + "s";
    line += std::string(" mode=") + (f.local ? "local" : "remote");
    if (!f.reason.empty()) line += " reason=" + LogText(f.reason, false);
    return line;
}

std::string IsoLocalTime() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    const long offset = local.tm_gmtoff / 60;
    // The sign is kept apart so that the digits come from a positive number, and the remainder by
    // a day holds the hours to two digits. An offset of -12600 seconds is -210 minutes: 210 gives
    // the digits 0, 3, 3 and 0, so the zone reads -03:30.
    const int magnitude = int((offset < 0 ? -offset : offset) % (24 * 60));
    char zone[8] = {offset < 0 ? '-' : '+', char('0' + magnitude / 600), char('0' + magnitude / 60 % 10), ':',
                    char('0' + magnitude % 60 / 10), char('0' + magnitude % 10), 0, 0};
    return std::string(text) + zone;
}
