#include "door/message_save.h"

#include <utility>
#include <vector>

#include "console/output.h"
#include "console/text_helpers.h"
#include "door/door_state.h"
#include "door/message_append.h"
#include "platform/files/file_check.h"
#include "platform/files/io_errors.h"
#include "platform/terminal/local_console.h"
#include "platform/process/program_exit.h"
#include "session/run_log.h"
#include "session/session_state.h"

namespace {

std::string ConferencePath() {
    // Conference numbers are 1-based; 0 gives record -1, which cannot be read.
    ConferenceRecord conference{};
    int r = Door.ConferenceFile.Seek(int16_t(Drop.ConferenceNumber - 1));
    if (r == 0) r = Door.ConferenceFile.Read(&conference);
    if (r != 0) RunTimeError(r, "CONFER.CFG: conference " + IntToStr(Drop.ConferenceNumber));
    return conference.ConferencePath.str();
}

// Where the base's directory came from, for the sysop's lines.
std::string BaseSetting(std::string_view conferencePath) {
    return "conference " + IntToStr(Drop.ConferenceNumber) + " in CONFER.CFG: " + std::string(conferencePath);
}

// "Error: " and the file, then the host path, the reason and the setting.
void ReportBaseFile(const std::string& dosPath, const FileStatus& status, std::string_view setting) {
    LocalWriteLn("Error: " + dosPath);
    LocalWriteLn(FileFaultLine(status, dosPath, setting));
}

// The save could not open the file: why, as far as a look now can tell.
FileStatus WhyNotOpened(const std::string& dosPath) {
    FileStatus status = ExamineFile(dosPath, FileNeed::ReadWrite, true);
    if (status.ok) {
        status.ok = false;
        status.reason = "held by another program through every attempt to open it";
    }
    return status;
}

[[noreturn]] void EndWithBaseFault(const std::vector<std::string>& reasons) {
    std::string reason = "message base not opened:";
    for (const auto& r : reasons) reason += " " + r;
    RunLogOutcome(RunOutcome::Failed, reason);
    ProgramExit(IoError::NotOpen);
}

}  // namespace

void CheckMessageBaseReachable() {
    const std::string conferencePath = ConferencePath();
    const std::string directory = MessageBaseDirectory(conferencePath);
    const std::string setting = BaseSetting(conferencePath);
    std::vector<std::string> faults;
    for (const char* name : {"HEADERS.DAT", "MSGTEXT.DAT"}) {
        // Access only: a base another node holds this moment is fine, the
        // save waits for it.
        const std::string path = directory + name;
        const FileStatus status = ExamineFile(path, FileNeed::ReadWrite);
        if (status.ok) continue;
        ReportBaseFile(path, status, setting);
        faults.push_back(FileFaultLine(status, path, setting));
    }
    if (!faults.empty()) EndWithBaseFault(faults);
}

void SaveMessage() {
    NewLine();
    if (Door.MessageLines[1].empty()) {
        PrintLn("|52Aborting ...");
        RunLogOutcome(RunOutcome::Aborted, "saved with an empty first line");
        ProgramExit(0);
    }
    Print("|52Saving ... ");

    const std::string conferencePath = ConferencePath();
    const std::string directory = MessageBaseDirectory(conferencePath);
    const std::string from = Drop.UserName.str();
    const NewMessage message{from, Door.Subject, &Door.MessageLines[1], Door.LineNo};
    const AppendResult stored = AppendMessage(directory, message);
    std::vector<std::string> faults;
    for (const auto& [failed, name] : {std::pair{stored.headersNotOpened, "HEADERS.DAT"},
                                       std::pair{stored.textNotOpened, "MSGTEXT.DAT"}}) {
        if (!failed) continue;
        const std::string path = directory + name;
        const FileStatus status = WhyNotOpened(path);
        ReportBaseFile(path, status, BaseSetting(conferencePath));
        faults.push_back(FileFaultLine(status, path, BaseSetting(conferencePath)));
    }
    switch (stored.error) {
        case 0: break;
        case IoError::ReadShort: RunTimeError(stored.error, directory + "HEADERS.DAT");
        case IoError::NotOpen: EndWithBaseFault(faults);  // the "Error:" lines above name the files
        default: RunTimeError(stored.error, directory + " (both files cut back, nothing stored)");
    }
    // The charge is taken before the caller is told: output can end the
    // program (a line lost while it waits), and a stored message must never
    // go uncharged. 32-bit wrap, as the BBS's field is.
    Drop.UploadBytes.set(int32_t(uint32_t(Drop.UploadBytes.get()) - uint32_t(StrToLong(Door.CostText))));
    Drop.PostedFlag = 1;
    RunLogOutcome(RunOutcome::Posted);
    Print("|52Saved!");
    Print(" Credits taken.");
    Door.Saved = true;
}
