// The door's main program: usage screen or title, the conference list, the
// price and the credit check, the To and Subject prompts, then the entry.
#include "door/door_main.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/input.h"
#include "console/output.h"
#include "console/text_helpers.h"
#include "door/cost_check.h"
#include "door/door_state.h"
#include "door/message_base_records.h"
#include "door/message_entry.h"
#include "door/message_save.h"
#include "door/usage_screen.h"
#include "platform/files/file_check.h"
#include "platform/files/io_errors.h"
#include "platform/terminal/local_console.h"
#include "platform/process/program_exit.h"
#include "platform/files/record_file.h"
#include "sysop/sysop_console.h"
#include "session/program_arguments.h"
#include "session/run_log.h"
#include "session/session_state.h"

// CONFER.CFG stays open to the end. The door only reads it, so it is
// opened read-only (a BBS tree the door may read but not write still
// works), and every node's door holds it at once, so without locking
// others out; the message base files are the ones that need the
// deny-write mode, and get it back right after.
//
// A list that is not there ends the run as a normal end (code 0). One
// that is there but cannot be read (no permission, a directory, a FIFO)
// ends it with access denied (5): a quiet end would hide the broken
// installation from the BBS.
void OpenConferenceList() {
    const std::string home = Session.HomeDir.str();
    const std::string path = home + "CONFER.CFG";
    const int r = Door.ConferenceFile.Open(path, sizeof(ConferenceRecord), FileAccess::ReadOnly, ShareMode(true, true));
    if (r == 0) return;
    // The host path as tried, the reason and the setting; a file that
    // looks fine now gets the reason its open had.
    FileStatus status = ExamineFile(path, FileNeed::Read);
    const int err = Door.ConferenceFile.LastErrno();
    if (status.ok) {
        status.ok = false;
        status.reason = err ? std::strerror(err) : "not opened";
    }
    const char* pcexpress = std::getenv("PCEXPRESS");
    const std::string line = FileFaultLine(status, path, std::string("PCEXPRESS=") + (pcexpress ? pcexpress : ""));
    const bool missing = status.hostPath.empty() || err == ENOENT || err == ENOTDIR;
    const std::string first = missing ? UpperCase(home) + "CONFER.CFG not found!"
                                      : IoErrorText(IoError::AccessDenied, UpperCase(home) + "CONFER.CFG");
    LocalWriteLn(first);
    LocalWriteLn(line);
    RunLogOutcome(RunOutcome::Failed, first + " " + line);
    ProgramExit(missing ? 0 : IoError::AccessDenied);
}

namespace {

void AskSubject() {
    NewLine();
    PrintLn("|52Posting this EALL message will cost you |53" + Door.CostText +
            " |52bytes of your upload-bytes.");
    NewLine();
    PrintLn("                       |54(|53------------------------------|54)");
    PrintLn("     |51To|54: (|53Enter|54)|51=|54'|53ALL|54'|51? |52EALL");
    Print("|51Subject|54: (|53Blank|54)|51=|53abort|51? |52");
    InputField(Door.Subject, MaxSubjectLength, true);
    if (Door.Subject.empty()) {
        PrintLn("Aborting ...");
        RunLogOutcome(RunOutcome::Aborted, "no subject");
        ProgramExit(0);
    }
}

}  // namespace

void DoorMain() {
    if (ArgumentCount() == 0) {
        SysopConsoleStart();
        ShowUsageScreen();
        RunLogOutcome(RunOutcome::Failed, "started without arguments: usage screen");
        ProgramExit(1);
    }
    DoorTitle = DoorTitleText();
    // The caller's first byte goes out before what it does not need: the
    // sysop's bar, the conference list and the price.
    NewLine();
    SysopConsoleStart();
    OpenConferenceList();
    TakeCostFromArguments();
    RunLogCost(StrToLong(Door.CostText));
    if (!CreditSuffices(Door.CostText, Drop.UploadBytes.get())) {
        Print("|52Not enough upload-bytes to post an EALL message.");
        RunLogOutcome(RunOutcome::Refused, "credit " + std::to_string(Drop.UploadBytes.get()) + " below the price");
        ProgramExit(0);
    }
    // A missing or unwritable base ends the run now, not after the typing.
    CheckMessageBaseReachable();
    AskSubject();
    EnterMessage();
}
