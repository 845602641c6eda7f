// The door's main program: usage screen or title, the conference list, the
// price and the credit check, the To and Subject prompts, then the entry.
#include "door/door_main.h"

#include <cstring>

#include "console/input.h"
#include "console/output.h"
#include "console/text_helpers.h"
#include "door/cost_check.h"
#include "door/door_state.h"
#include "door/message_base_records.h"
#include "door/message_entry.h"
#include "door/usage_screen.h"
#include "platform/terminal/local_console.h"
#include "platform/process/program_exit.h"
#include "platform/files/record_file.h"
#include "sysop/sysop_console.h"
#include "session/program_arguments.h"
#include "session/node_files.h"
#include "session/session_state.h"

namespace {

// CONFER.CFG stays open to the end. The door only reads it, so it is
// opened read-only (a BBS tree the door may read but not write still
// works), and every node's door holds it at once, so without locking
// others out; the message base files are the ones that need the
// deny-write mode, and get it back right after.
void OpenConferenceList() {
    const std::string home = Session.HomeDir.str();
    SetShareMode(true, true);
    const int r = Door.ConferenceFile.Open(home + "CONFER.CFG", sizeof(ConferenceRecord), FileAccess::ReadOnly);
    SetShareMode(true, false);
    if (r != 0) {
        LocalWriteLn(UpperCase(home) + "CONFER.CFG not found!");
        const int err = Door.ConferenceFile.LastErrno();
        LocalWriteLn(PathForSysop(home + "CONFER.CFG") + ": " + (err ? std::strerror(err) : "not opened"));
        ProgramExit(0);
    }
}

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
        ProgramExit(0);
    }
}

}  // namespace

void DoorMain() {
    if (ArgumentCount() == 0) {
        ShowUsageScreen();
        ProgramExit(1);
    }
    DoorTitle = DoorTitleText();
    OpenConferenceList();
    TakeCostFromArguments();
    NewLine();
    if (!CreditSuffices(Door.CostText, Drop.UploadBytes.get())) {
        Print("|52Not enough upload-bytes to post an EALL message.");
        ProgramExit(0);
    }
    AskSubject();
    EnterMessage();
}
