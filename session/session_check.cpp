/*
 * Examines a door's set-up the way a start would use it and prints one verdict line per finding,
 * with the repair for whatever is wrong. The order matters: the home directory is settled first,
 * the node files' paths follow from it and from the switches, and the drop record read there
 * decides what the port check looks at. Findings pass between the checks through Session and Drop,
 * just as in a run. The verdicts all go through ReportCheck, whose counters are the only result
 * kept besides the printed text. A failed check does not stop the later ones; each tests for
 * itself what it depends on.
 */
#include "session/session_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/files/dos_path.h"
#include "platform/files/file_check.h"
#include "platform/files/node_lock.h"
#include "platform/process/unique_fd.h"
#include "platform/serial/serial_device_check.h"
#include "platform/serial/serial_port.h"
#include "platform/terminal/printable_text.h"
#include "session/command_line.h"
#include "session/node_files.h"
#include "session/session_start.h"
#include "session/session_state.h"

namespace {

// The tallies and the drives already reported on, index 0 for A up to 25 for Z. They live together
// so that ResetChecks clears both at once: a count reset without drivesSeen would leave a drive's
// line missing from the next round.
struct CheckState {
    int run = 0;
    int failed = 0;
    int warned = 0;
    std::array<bool, 26> drivesSeen{};
};

CheckState checks;

// An unset variable and an empty one both show as "PCEXPRESS=" with nothing after it; the null
// test is needed because a std::string cannot be built from a null pointer.
std::string Pcexpress() {
    const char* value = std::getenv("PCEXPRESS");
    return std::string("PCEXPRESS=") + (value ? value : "");
}

std::string NodeSetting() { return std::string("-N") + Session.NodeNumber + ", " + Pcexpress(); }

// Names the setting that really decides where the drop file is looked for. While DropDir still
// equals HomeDir the place comes from PCEXPRESS; once they differ, pointing the sysop at PCEXPRESS
// would mislead, so -P is shown instead.
std::string DropSetting() {
    if (Session.DropDir.str() == Session.HomeDir.str()) return NodeSetting();
    return std::string("-N") + Session.NodeNumber + ", -P" + Session.DropDir.str();
}

// What is wrong, then how to fix it.
std::string Fault(const FileStatus& status, std::string_view dosPath, std::string_view setting,
                  std::string_view fix) {
    return FileFaultLine(status, dosPath, setting) + ". Fix: " + std::string(fix);
}

// Picks the repair by the kind of fault. No host path means the drive could not be mapped, so
// neither file advice would help. A refusal is recognised by the words "may not" in the reason:
// rewording those texts where they are made would turn permission faults into "missing" advice
// here. Any other reason, a too short file included, gets the missing text.
std::string AccessFix(const FileStatus& status, std::string_view missing, std::string_view refused) {
    if (status.hostPath.empty()) return "set " + status.driveVariable + " to the directory that stands for the drive";
    if (status.reason.find("may not") != std::string::npos) return std::string(refused);
    return std::string(missing);
}

// One node file: there, readable (and writable), and a whole record.
bool CheckNodeFile(std::string_view subject, const std::string& path, FileNeed need, std::size_t recordSize,
                   std::string_view setting, std::string_view missingFix, std::string_view refusedFix) {
    // The drive is reported before the file, so the cause stands above its effect. An unmapped
    // drive can therefore add two failures, its own and the file's.
    CheckDriveOf(path);
    FileStatus status = ExamineFile(path, need, need == FileNeed::ReadWrite);
    // Only a file that passed so far is measured, which keeps an earlier reason from being
    // overwritten. Longer files pass, since one whole record at the front is enough.
    if (status.ok && status.size < int64_t(recordSize)) {
        status.ok = false;
        status.reason = std::to_string(status.size) + " bytes, shorter than one record of " +
                        std::to_string(recordSize) + " (the run would end with code 100)";
    }
    if (!status.ok) {
        const std::string fix = status.held ? "find the program that keeps it locked (the run would be local)"
                                            : AccessFix(status, missingFix, refusedFix);
        ReportCheck(CheckLevel::Fail, subject, Fault(status, path, setting, fix));
        return false;
    }
    ReportCheck(CheckLevel::Ok, subject, status.hostPath);
    return true;
}

}  // namespace

// Counts first, then prints. The three tags are all six characters wide, so the subjects line up.
// The line end is added after the escaping so that it stays a real one, and the flush puts each
// verdict out before the next check begins.
void ReportCheck(CheckLevel level, std::string_view subject, std::string_view text) {
    ++checks.run;
    if (level == CheckLevel::Fail) ++checks.failed;
    if (level == CheckLevel::Warn) ++checks.warned;
    const char* tag = level == CheckLevel::Ok ? "ok    " : level == CheckLevel::Warn ? "WARN  " : "FAIL  ";
    const std::string line = std::string(tag) + std::string(subject) + ": " + std::string(text);
    const std::string shown = EscapedHostText(line) + "\n";
    std::fwrite(shown.data(), 1, shown.size(), stdout);
    std::fflush(stdout);
}

int ChecksFailed() { return checks.failed; }
int ChecksWarned() { return checks.warned; }
void ResetChecks() { checks = CheckState{}; }

int ChecksRun() { return checks.run; }

// The result tells only whether PCEXPRESS is set. A directory that fails its examination is
// reported but still gives true, so the caller can go on and show the faults that follow from it.
bool CheckBbsHome() {
    const std::string home = HomeDirFromEnvironment();
    if (home.empty()) {
        ReportCheck(CheckLevel::Fail, "PCEXPRESS",
                    "not set. Fix: the BBS starts the door with PCEXPRESS naming its home directory "
                    "(PCEXPRESS='C:\\PCE' with TOLLNOTE_DRIVE_C, or a host path)");
        return false;
    }
    // Both start out the same, as in LocateBbs; DropSetting relies on this to tell whether the
    // drop directory was moved.
    Session.HomeDir.assign(home);
    Session.DropDir.assign(home);
    CheckDriveOf(home);
    const FileStatus status = ExamineDirectory(home);
    // A DOS home is named with the host directory it stands for; a host
    // path is that directory already.
    if (status.ok)
        ReportCheck(CheckLevel::Ok, "PCEXPRESS", IsHostPath(home) ? status.hostPath : home + " is " + status.hostPath);
    else
        ReportCheck(CheckLevel::Fail, "PCEXPRESS",
                    Fault(status, home, Pcexpress(),
                          status.hostPath.empty() ? "set " + status.driveVariable + " for its drive"
                                                  : "point PCEXPRESS (or its drive's TOLLNOTE_DRIVE_X) at the "
                                                    "BBS home directory"));
    return true;
}

void CheckDriveOf(std::string_view dosPath) {
    const std::string variable = DriveVariable(dosPath);
    if (variable.empty()) return;
    // The variable's last character is the drive letter: TOLLNOTE_DRIVE_C gives 'C' - 'A' = 2.
    const int letter = variable.back() - 'A';
    if (checks.drivesSeen[std::size_t(letter)]) return;
    // Marked before the examination, so a drive that fails is also reported just once, however
    // many paths lie on it.
    checks.drivesSeen[std::size_t(letter)] = true;
    const char* root = std::getenv(variable.c_str());
    if (!root || !*root) {
        ReportCheck(CheckLevel::Fail, variable,
                    "not set, so no path on drive " + std::string(1, variable.back()) +
                        ": can be found. Fix: export " + variable + "=<the directory that stands for " +
                        std::string(1, variable.back()) + ":>");
        return;
    }
    const FileStatus status = ExamineDirectory(std::string(root));
    if (status.ok)
        ReportCheck(CheckLevel::Ok, variable, status.hostPath);
    else
        ReportCheck(CheckLevel::Fail, variable, std::string(root) + ": " + status.reason + ". Fix: point " + variable +
                                         " at the directory that stands for the drive");
}

// Follows the order of SessionStart: first switch pass, configuration, drop file, second pass. The
// paths are asked for only after the first pass, because the node number and directories must be
// settled by then.
void CheckNodeFiles() {
    FirstSwitchPass();
    CheckNodeFile("node configuration", NodeConfigPath(), FileNeed::Read, sizeof(NodeConfig), NodeSetting(),
                  "the BBS writes EXPRESS.CFn for node n: check -N and PCEXPRESS (without it the run is local)",
                  "let the door's user read it (chmod, chown, or the BBS's group)");
    const std::string drop = DropFilePath();
    if (CheckNodeFile("drop file", drop, FileNeed::ReadWrite, sizeof(DropRecord), DropSetting(),
                      "the BBS writes PCEDOOR.DAn before it starts the door: check -N, -P and PCEXPRESS "
                      "(without it the run is local and the caller has no credit)",
                      "let the door's user read and write it: the charge reaches the BBS through it")) {
        std::vector<uint8_t> bytes;
        std::string error;
        // The file is read afresh after its check, so its length is tested again before the copy;
        // it may have changed in between. Bytes past the record are ignored. If this fails
        // DropRead is not set, and CheckCallerPort reports the port as not known.
        if (ReadWholeFile(*HostPath(drop), bytes, error) && bytes.size() >= sizeof(DropRecord)) {
            std::memcpy(&Drop, bytes.data(), sizeof(DropRecord));
            Session.DropRead = true;
            Session.AnsiEnabled = Drop.AnsiFlag != 0;
            Session.LocalMode = Drop.LocalFlag != 0;
        }
    }
    // Must come after the drop record's values are stored: LocalMode has just been overwritten
    // from LocalFlag, so a -L applied earlier would be lost.
    SecondSwitchPass();
}

void CheckNodeFree() {
    const std::string subject = std::string("node ") + Session.NodeNumber;
    const auto host = HostPath(DropFilePath());
    // Only looked at: a lock is never taken, so a door may start meanwhile.
    const UniqueFd fd(host ? open(host->c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC) : -1);
    if (!fd.IsOpen()) return;  // the drop file's own check has said why
    if (!NodeLockHeldElsewhere(fd.get())) {
        ReportCheck(CheckLevel::Ok, subject, "free: no door runs on it now");
        return;
    }
    const std::string holders = NodeLockHolders(fd.get());
    ReportCheck(CheckLevel::Warn, subject,
                "busy: a door runs on it now (" +
                    (holders.empty() ? std::string("its process cannot be seen from here: another user's, or on "
                                                   "another machine that shares the tree")
                                     : holders) +
                    "); a door started on it now ends at once with 84. Fix: give each connection a node of its "
                    "own (tollnote-freenode picks a free one)");
}

// Goes from the cheapest question to the device itself, and each answer that settles the matter
// returns. DropRead is tested first because the Drop fields mean nothing without it.
void CheckCallerPort() {
    const std::string subject = "caller's port";
    if (!Session.DropRead) {
        ReportCheck(CheckLevel::Fail, subject, "not known: the drop file names it, and it was not read");
        return;
    }
    if (Session.LocalMode) {
        // LocalMode can be on with LocalFlag at 0, which is the case where the switch made the run
        // local; the text says which of the two it was.
        ReportCheck(CheckLevel::Ok, subject, Drop.LocalFlag ? "not used: the drop file says the caller is local"
                                                  : "not used: -L makes the run local");
        return;
    }
    // The same bounds as in OpenCallerPort, tested before the number becomes an index: port 3
    // gives index 2, and the advice below adds 1 again to name TOLLNOTE_COM3.
    if (Drop.PortNumber < 1 || Drop.PortNumber > 8) {
        ReportCheck(CheckLevel::Fail, subject,
                    DropFilePath() + " names port " + std::to_string(Drop.PortNumber) +
                        ", not COM1..COM8. Fix: the BBS's port number for this node must be 1..8");
        return;
    }
    const int index = Drop.PortNumber - 1;
    const std::string device = ComDevicePath(index);
    const std::string setting = " (" + PortSettingText(index) + ")";
    LineSetting line;
    if (!ComLineSetting(index, line)) {
        ReportCheck(CheckLevel::Fail, subject, device + " names no line" + setting + ". Fix: use " + std::string(LineSettingForms));
        return;
    }
    // A socket or standard I/O exists only once the BBS hands the caller
    // over: there is nothing to look at before.
    if (line.kind != LineKind::Device) {
        ReportCheck(CheckLevel::Ok, subject, device + ", handed over by the BBS with the caller; not checked here" + setting);
        return;
    }
    const SerialDeviceStatus status = ExamineSerialDevice(device);
    if (status.ok) {
        ReportCheck(CheckLevel::Ok, subject, device + ", " + status.kind + setting);
        return;
    }
    // Depends on the wording "may not" in the reason, as AccessFix does.
    const std::string fix = status.reason.find("may not") != std::string::npos
                                ? "add the door's user to the device's group (dialout for serial ports)"
                                : "set TOLLNOTE_COM" + std::to_string(index + 1) + " to the caller's serial device";
    ReportCheck(CheckLevel::Fail, subject, device + ": " + status.reason + setting + ". Fix: " + fix);
}

void CheckRunLog() {
    const char* path = std::getenv("TOLLNOTE_LOG");
    if (!path || !*path) {
        ReportCheck(CheckLevel::Ok, "run log", "syslog only (TOLLNOTE_LOG is not set)");
        return;
    }
    const std::string file(path);
    // A relative name is taken from the door's working directory, which is
    // the BBS's to choose: each start may write somewhere else.
    const CheckLevel found = file.front() == '/' ? CheckLevel::Ok : CheckLevel::Warn;
    // Empty for an absolute name, so the success lines can append it unconditionally. A relative
    // name turns those lines into warnings, while real faults below stay failures.
    const std::string relative =
        found == CheckLevel::Ok ? "" : ". Relative to the working directory the BBS starts the door in: give TOLLNOTE_LOG an absolute path";
    const FileStatus status = ExamineFile(file, FileNeed::ReadWrite);
    if (status.ok) {
        ReportCheck(found, "run log", file + " (TOLLNOTE_LOG) and syslog" + relative);
        return;
    }
    // Separates a log that does not exist yet, which is fine if it can be created, from one that
    // exists but cannot be used.
    if (access(file.c_str(), F_OK) != 0) {
        const auto slash = file.rfind('/');
        // The directory part of the name: "run.log" gives ".", "/run.log" gives "/", and
        // "logs/run.log" gives "logs". Without the middle case a file in the root would yield an
        // empty name.
        const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
        // Creating a file needs both write and search permission on its directory. The failure
        // line below takes its reason from the errno this call leaves, so no other system call
        // belongs between them.
        if (access(dir.c_str(), W_OK | X_OK) == 0) {
            ReportCheck(found, "run log", file + " (TOLLNOTE_LOG, created at the first run) and syslog" + relative);
            return;
        }
        ReportCheck(CheckLevel::Fail, "run log",
                    dir + ": " + std::strerror(errno) + " (TOLLNOTE_LOG=" + file +
                        "). Fix: create the file writable for the door's user, or name another");
        return;
    }
    ReportCheck(CheckLevel::Fail, "run log",
                file + ": " + status.reason + " (TOLLNOTE_LOG). Fix: make it writable for the door's user");
}
