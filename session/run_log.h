// One line per run for the sysop's records: who called on which node, what
// was charged and how the run ended. Appended to the file $TOLLNOTE_LOG
// names (one write of the whole line under O_APPEND, so the lines of nodes
// ending at once never mix) and sent to syslog as "tollnote", facility user.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/process/program_exit.h"

// Busy: another door held the node, and this one ended without touching it.
enum class RunOutcome : uint8_t { None, Posted, Aborted, Refused, Stopped, Failed, Busy };

// Takes the start time and installs the handler that writes the line at
// the end; from then on every end of the program is logged.
void RunLogStart();

// How the run ends, and why. The latest call counts, except that a posted
// message stays posted unless something fails afterwards.
void RunLogOutcome(RunOutcome outcome, std::string_view reason = {});
// A stop's note (ProgramStop): stopped or failed, in the stop's words.
void RunLogStop(StopLog log, std::string_view reason);
void RunLogCost(int32_t uploadBytes);  // the price of a post
// A set-up fault the run went on despite (a node file not read: a local run).
void RunLogSetupFault(std::string_view text);
// The help screen ends the program but is not a run: nothing is logged.
void RunLogSkip();
void ResetRunLog();  // nothing started, nothing told (tests, fuzz targets)

struct RunLogFields {
    std::string time;          // ISO 8601, local time with its offset
    char node = '0';
    std::string caller;        // as stored: CP437
    int conference = -1;       // -1: not known (no drop file)
    int64_t cost = -1;         // -1: not known yet
    RunOutcome outcome = RunOutcome::None;
    int exitCode = 0;
    int64_t durationMillis = 0;
    bool local = true;
    std::string reason;
};

// The line without its line end: key=value fields separated by blanks, the
// texts quoted with their controls, quotes, backslashes and "=" escaped.
std::string RunLogLine(const RunLogFields& fields);
std::string_view OutcomeName(RunOutcome outcome);
// A text field: "..." with \\, \", \x3d for "=" and \xHH for every control
// byte; the letters of CP437 text (the caller's name) are turned into UTF-8.
std::string LogText(std::string_view text, bool cp437);
// The current local time as 2024-03-04T10:00:00+01:00.
std::string IsoLocalTime();
