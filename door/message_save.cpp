#include "door/message_save.h"

#include <cstring>
#include <tuple>
#include <vector>

#include "console/output.h"
#include "console/text_helpers.h"
#include "door/door_state.h"
#include "door/message_append.h"
#include "platform/files/file_check.h"
#include "platform/files/io_errors.h"
#include "platform/process/program_exit.h"
#include "platform/process/wait.h"
#include "platform/terminal/local_console.h"
#include "session/node_files.h"
#include "session/run_log.h"
#include "session/session_state.h"

namespace {

constexpr const char* NothingWritten = "Nothing stored, nothing charged: HEADERS.DAT and MSGTEXT.DAT are as they were.";

// `saving`: the caller pressed S, so the sysop also hears that nothing
// was written (a file server that stopped answering fails the read here).
std::string ConferencePath(bool saving = false) {
    // Conference numbers are 1-based; 0 gives record -1, which cannot be read.
    ConferenceRecord conference{};
    int r = Door.ConferenceFile.Seek(int16_t(Drop.ConferenceNumber - 1));
    if (r == 0) r = Door.ConferenceFile.Read(&conference);
    if (r != 0) {
        const int err = Door.ConferenceFile.LastErrno();
        if (saving) LocalWriteLn(NothingWritten);
        RunTimeError(r, "CONFER.CFG: conference " + IntToStr(Drop.ConferenceNumber) +
                            (err != 0 ? std::string(": ") + std::strerror(err) : std::string()));
    }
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

[[noreturn]] void EndWithBaseFault(const std::vector<std::string>& reasons) {
    std::string reason = "message base not opened:";
    for (const auto& r : reasons) reason += " " + r;
    RunLogOutcome(RunOutcome::Failed, reason);
    ProgramExit(IoError::NotOpen);
}

// The charge, made durable before the caller hears of it: the charged
// record goes to the drop file at once. When it does not reach the disk and
// the file holds the record as it stood, memory is uncharged again too, so
// the write-back at exit cannot charge for a message that was taken back.
ChargeResult ChargeCaller() {
    const int32_t uploadBytes = Drop.UploadBytes.get();
    const uint8_t postedFlag = Drop.PostedFlag;
    // 32-bit wrap, as the BBS's field is.
    Drop.UploadBytes.set(int32_t(uint32_t(uploadBytes) - uint32_t(StrToLong(Door.CostText))));
    Drop.PostedFlag = 1;
    ChargeResult result;
    if (!Session.DropRead) return result;  // no drop file: nothing to write, as at exit
    // The message is stored: neither a signal nor a watchdog may end the
    // run before its charge is on disk (or undone).
    const SignalHold hold;
    const DropWrite written = WriteDropFile();
    result.error = written.error;
    result.reason = written.reason;
    switch (written.state) {
    case DropFileState::Updated: result.state = ChargeState::Charged; break;
    case DropFileState::Unchanged: result.state = ChargeState::NotCharged; break;
    case DropFileState::Unknown: result.state = ChargeState::Unknown; break;
    }
    if (result.state == ChargeState::NotCharged) {
        Drop.UploadBytes.set(uploadBytes);
        Drop.PostedFlag = postedFlag;
    }
    return result;
}

std::string StepFile(const AppendResult& stored, const std::string& directory) {
    switch (stored.failed) {
    case SaveStep::Text: return directory + "MSGTEXT.DAT";
    case SaveStep::Charge: return DropFilePath();
    default: return directory + "HEADERS.DAT";
    }
}

const char* StepText(SaveStep step) {
    switch (step) {
    case SaveStep::Text: return "writing the message's lines failed";
    case SaveStep::Header: return "writing the message's header failed";
    case SaveStep::Charge: return "the charge was not stored";
    default: return "reading it failed";
    }
}

// The sysop's lines for a save that failed after writing began: what
// failed and why, then what is on disk now.
[[noreturn]] void ReportFailedSave(const AppendResult& stored, const std::string& directory) {
    const std::string file = StepFile(stored, directory);
    const std::string failure =
        IoErrorText(stored.error, PathForSysop(file) + ": " + StepText(stored.failed) + ": " + stored.reason);
    LocalWriteLn(failure);
    RunLogOutcome(RunOutcome::Failed, failure);
    const std::string check = " Check the base: tollnote-msgbase check " + HostPathText(directory);
    if (stored.failed == SaveStep::Charge && stored.charge.state == ChargeState::Unknown) {
        LocalWriteLn("The message is stored; whether it is charged is not known: the drop file " +
                     PathForSysop(file) +
                     " may be damaged, as the record as it stood could not be put back for certain. It is "
                     "written once more as the run ends; look at it with tollnote-msgbase drop.");
    } else if (stored.headerKept) {
        LocalWriteLn("Not charged, and the message may be stored: " + directory +
                     "HEADERS.DAT could not be cut back (" + stored.undoReason + ") and may be damaged." + check);
    } else if (stored.strayLines) {
        LocalWriteLn("Nothing stored, nothing charged; " + directory + "MSGTEXT.DAT could not be cut back (" +
                     stored.undoReason + ") and may keep lines of no message, which harms nothing." + check);
    } else {
        LocalWriteLn(NothingWritten);
    }
    ProgramExit(stored.error);
}

// Before the caller types or at the save, a damaged base is refused in
// the same words.
[[noreturn]] void RefuseDamagedBase(const AppendResult& stored, const std::string& directory) {
    const std::string failure =
        IoErrorText(stored.error, PathForSysop(directory + "HEADERS.DAT") + ": damaged: " + stored.damage);
    LocalWriteLn(failure);
    RunLogOutcome(RunOutcome::Failed, failure);
    LocalWriteLn("Nothing stored, nothing charged. Check the base: tollnote-msgbase check " +
                 HostPathText(directory));
    PrintLn("|52Not stored: the message base is damaged. Nothing was charged.");
    ProgramExit(stored.error);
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
    const AppendResult shape = CheckBaseShape(directory);
    if (shape.failed == SaveStep::Index) RefuseDamagedBase(shape, directory);
}

void SaveMessage() {
    NewLine();
    if (Door.MessageLines[1].empty()) {
        PrintLn("|52Aborting ...");
        RunLogOutcome(RunOutcome::Aborted, "saved with an empty first line");
        ProgramExit(0);
    }
    Print("|52Saving ... ");

    const std::string conferencePath = ConferencePath(true);
    const std::string directory = MessageBaseDirectory(conferencePath);
    const std::string from = Drop.UserName.str();
    const NewMessage message{from, Door.Subject, &Door.MessageLines[1], Door.LineNo};
    const AppendResult stored = AppendMessage(directory, message, ChargeCaller);
    switch (stored.failed) {
    case SaveStep::None: break;
    case SaveStep::Open: {
        // Missing or unwritable files were found before the caller typed;
        // here a file was held through the whole wait, or went away since.
        std::vector<std::string> faults;
        for (const auto& [failed, name, why] :
             {std::tuple{stored.headersNotOpened, "HEADERS.DAT", &stored.headersOpenReason},
              std::tuple{stored.textNotOpened, "MSGTEXT.DAT", &stored.textOpenReason}}) {
            if (!failed) continue;
            LocalWriteLn("Error: " + directory + name);
            faults.push_back(PathForSysop(directory + name) + ": " + *why);
            LocalWriteLn(faults.back());
        }
        LocalWriteLn(NothingWritten);
        if (stored.error == IoError::NotOpen) EndWithBaseFault(faults);  // the lines above name the files
        RunTimeError(stored.error, PathForSysop(directory + "HEADERS.DAT") + ": " + stored.reason);
    }
    case SaveStep::Index: RefuseDamagedBase(stored, directory);
    default: ReportFailedSave(stored, directory);
    }
    // Stored and charged on disk: only now is the caller told.
    RunLogOutcome(RunOutcome::Posted);
    Print("|52Saved!");
    Print(" Credits taken.");
    Door.Saved = true;
}
