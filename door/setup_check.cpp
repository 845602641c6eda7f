/*
 * Runs the preflight and turns its findings into report lines and an exit code. RunSetupCheck
 * drives it: the home directory decides whether the node's own files are looked at, the conference
 * list read from CONFER.CFG decides which message bases are checked, and a summary is built from
 * the shared check counters. Faults are gathered as text and handed to ReportCheck, so one bad
 * conference does not stop the next from being examined.
 */
#include "door/setup_check.h"

#include <cstring>
#include <string>
#include <vector>

#include "door/file_system_check.h"
#include "door/message_append.h"
#include "door/message_base_check.h"
#include "door/message_base_records.h"
#include "platform/files/file_check.h"
#include "platform/process/program_exit.h"
#include "platform/process/standard_output.h"
#include "platform/terminal/printable_text.h"
#include "session/session_check.h"
#include "session/session_state.h"
#include "sysop/sysop_send_file.h"

namespace {

// CONFER.CFG's records, or nothing when the file cannot be used.
std::vector<ConferenceRecord> CheckConferenceList() {
    // The name is appended without a separator, so HomeDir has to end in one already.
    const std::string path = Session.HomeDir.str() + "CONFER.CFG";
    const char* pcexpress = std::getenv("PCEXPRESS");
    const std::string setting = std::string("PCEXPRESS=") + (pcexpress ? pcexpress : "");
    FileStatus status = ExamineFile(path, FileNeed::Read);
    std::vector<uint8_t> bytes;
    std::string error;
    if (status.ok && !ReadWholeFile(status.hostPath, bytes, error)) {
        status.ok = false;
        // ReadWholeFile's error reads "path: reason", and FileFaultLine puts the path in front
        // again. Only the part after the last ": " is kept, so "/srv/bbs/CONFER.CFG: Input/output
        // error" becomes "Input/output error".
        const std::size_t colon = error.rfind(": ");
        status.reason = colon == std::string::npos ? error : error.substr(colon + 2);
    }
    const std::size_t count = bytes.size() / sizeof(ConferenceRecord);
    const std::size_t tail = bytes.size() % sizeof(ConferenceRecord);
    // The status.ok tests keep the first reason found: after a failed examination or read these
    // counts describe no complete file. An empty file ends up here with "0 bytes".
    if (status.ok && count == 0) {
        status.ok = false;
        status.reason = std::to_string(bytes.size()) + " bytes, not one whole conference record of " +
                        std::to_string(sizeof(ConferenceRecord));
    } else if (status.ok && tail != 0) {
        status.ok = false;
        status.reason = "ends with a partial record of " + std::to_string(tail) + " bytes";
    }
    if (!status.ok) {
        // An empty hostPath means the drive is not mapped. The words "may not" come from
        // RefusedText in file_check.cpp, so rewording them there would silently change which fix
        // is offered here.
        const std::string fix = status.hostPath.empty()
                                    ? "set " + status.driveVariable + " for its drive"
                                    : status.reason.find("may not") != std::string::npos
                                          ? "let the door's user read it"
                                          : "the BBS keeps its conference list CONFER.CFG in its home directory";
        ReportCheck(CheckLevel::Fail, "CONFER.CFG", FileFaultLine(status, path, setting) + ". Fix: " + fix);
        // With an empty list the loop in RunSetupCheck has nothing to do, so no conference lines
        // follow this failure.
        return {};
    }
    std::vector<ConferenceRecord> records(count);
    std::memcpy(records.data(), bytes.data(), count * sizeof(ConferenceRecord));
    std::string text = status.hostPath + ", " + Counted(count, "conference");
    const bool callerKnown = Session.DropRead;
    const int caller = Drop.ConferenceNumber;
    // Conferences count from 1: with 3 records, 0 and 4 both fail. Testing for less than 1 first
    // keeps a negative number from turning into a huge one in the cast.
    if (callerKnown && (caller < 1 || std::size_t(caller) > count)) {
        ReportCheck(CheckLevel::Fail, "CONFER.CFG",
                    text + ", but the caller's conference is " + std::to_string(caller) +
                        " (the save would end with code 100). Fix: the drop file's conference must be one of them");
        // The records are still returned, so the message bases are checked even though the
        // caller's conference is wrong.
        return records;
    }
    ReportCheck(CheckLevel::Ok, "CONFER.CFG", text);
    CheckFileSystemOf("CONFER.CFG file system", {status.hostPath}, false);
    return records;
}

// A conference's message base: both files there, readable and writable,
// and consistent as tollnote-msgbase check sees it.
void CheckConference(std::size_t number, const ConferenceRecord& record) {
    const std::string subject = "conference " + std::to_string(number);
    const std::string conferencePath = record.ConferencePath.str();
    const std::string directory = MessageBaseDirectory(conferencePath);
    const std::string setting = "record " + std::to_string(number) + " of CONFER.CFG: " + Cp437ToUtf8(conferencePath);
    CheckDriveOf(directory);
    std::vector<std::string> faults;
    // Both files are examined before anything is reported, so the sysop sees the faults of both in
    // one line.
    for (const char* name : {"HEADERS.DAT", "MSGTEXT.DAT"}) {
        const FileStatus status = ExamineFile(directory + name, FileNeed::ReadWrite);
        if (!status.ok) faults.push_back(FileFaultLine(status, Cp437ToUtf8(directory) + name, setting));
    }
    // Only hostPath is used from this. It is filled in whenever faults is empty, because both
    // files were then found under this directory and its drive must be mapped.
    const FileStatus dir = ExamineDirectory(directory);
    if (faults.empty()) {
        std::string error;
        const auto base = ReadMessageBase(dir.hostPath, error);
        if (!base) {
            faults.push_back(error);
        } else {
            for (const auto& damage : CheckMessageBase(*base)) faults.push_back(damage);
            if (faults.empty()) {
                const std::string where =
                    IsHostPath(directory) ? dir.hostPath : Cp437ToUtf8(directory) + " is " + dir.hostPath;
                ReportCheck(CheckLevel::Ok, subject,
                            where + ", " + Counted(base->headers.size(), "message") + ", " +
                                Counted(base->lines.size(), "line"));
                CheckFileSystemOf(subject + " file system", {base->headersPath, base->textPath}, true);
                return;
            }
            // The list cannot be empty here: it holds either the read error or at least one
            // damage. The hint goes on the last entry so that it closes the joined line once, as
            // in "first; second. Fix: ...".
            faults.back() += ". Fix: tollnote-msgbase check " + dir.hostPath + " shows every damage";
        }
    } else {
        faults.back() += ". Fix: each conference's directory needs MSGBASE\\HEADERS.DAT and MSGBASE\\MSGTEXT.DAT "
                         "(empty is fine), readable and writable for the door's user";
    }
    std::string text;
    for (const auto& fault : faults) text += (text.empty() ? "" : "; ") + fault;
    ReportCheck(CheckLevel::Fail, subject, text);
}

void CheckSz() {
    const SzSearch search = FindSzProgram();
    if (search.program)
        ReportCheck(CheckLevel::Ok, "sz", *search.program);
    else
        ReportCheck(CheckLevel::Warn, "sz",
                    "not found in " + search.lookedIn +
                        ", so the sysop's Alt-S cannot send files (everything else works). Fix: apt-get install lrzsz");
}

}  // namespace

void RunSetupCheck() {
    // Without a usable home directory the node files, the conference list and the port are
    // skipped, while sz and the run log are still checked.
    if (CheckBbsHome()) {
        CheckNodeFiles();
        CheckNodeFree();
        const auto conferences = CheckConferenceList();
        // Record 0 is conference 1, the numbering the drop file's conference is compared against.
        for (std::size_t i = 0; i < conferences.size(); ++i) CheckConference(i + 1, conferences[i]);
        CheckCallerPort();
    }
    CheckSz();
    CheckRunLog();
    // The counters are read after the last check has reported, or the summary would miss some.
    // With 12 run, none failed and 1 warned it reads "All 12 checks passed, 1 with a warning."; a
    // warning leaves this exit code at 0.
    const int failed = ChecksFailed();
    const int warned = ChecksWarned();
    const std::string run = std::to_string(ChecksRun());
    std::string summary;
    if (failed > 0)
        summary = std::to_string(failed) + " of " + run + " checks failed";
    else
        summary = "All " + run + " checks passed";
    if (warned > 0) summary += ", " + std::to_string(warned) + (warned == 1 ? " with a warning" : " with warnings");
    summary += ".\n";
    std::fwrite(summary.data(), 1, summary.size(), stdout);
    // Lines the sysop never saw are no passed check.
    ProgramExit(StandardOutputExitCode("tollnote --check", failed == 0 ? 0 : 1));
}
