#include "door/message_save.h"

#include "console/output.h"
#include "console/text_helpers.h"
#include "door/door_state.h"
#include "door/message_append.h"
#include "platform/process/program_exit.h"
#include "platform/terminal/local_console.h"
#include "session/node_files.h"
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
    LocalWriteLn(IoErrorText(stored.error, PathForSysop(file) + ": " + StepText(stored.failed) + ": " + stored.reason));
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
        LocalWriteLn("Nothing stored, nothing charged: HEADERS.DAT and MSGTEXT.DAT are as they were.");
    }
    ProgramExit(stored.error);
}

[[noreturn]] void RefuseDamagedBase(const AppendResult& stored, const std::string& directory) {
    LocalWriteLn(IoErrorText(stored.error, PathForSysop(directory + "HEADERS.DAT") +
                                               ": damaged: its last header ends at line " +
                                               std::to_string(stored.lastLine) + ", and MSGTEXT.DAT holds " +
                                               std::to_string(stored.textRecords) + " lines"));
    LocalWriteLn("Nothing stored, nothing charged. Check the base: tollnote-msgbase check " +
                 HostPathText(directory));
    PrintLn("|52Not stored: the message base is damaged. Nothing was charged.");
    ProgramExit(stored.error);
}

}  // namespace

void SaveMessage() {
    NewLine();
    if (Door.MessageLines[1].empty()) {
        PrintLn("|52Aborting ...");
        ProgramExit(0);
    }
    Print("|52Saving ... ");

    const std::string directory = MessageBaseDirectory(ConferencePath());
    const std::string from = Drop.UserName.str();
    const NewMessage message{from, Door.Subject, &Door.MessageLines[1], Door.LineNo};
    const AppendResult stored = AppendMessage(directory, message, ChargeCaller);
    switch (stored.failed) {
    case SaveStep::None: break;
    case SaveStep::Open:
        if (stored.headersNotOpened) {
            LocalWriteLn("Error: " + directory + "HEADERS.DAT");
            LocalWriteLn(PathForSysop(directory + "HEADERS.DAT") + ": " + stored.headersOpenReason);
        }
        if (stored.textNotOpened) {
            LocalWriteLn("Error: " + directory + "MSGTEXT.DAT");
            LocalWriteLn(PathForSysop(directory + "MSGTEXT.DAT") + ": " + stored.textOpenReason);
        }
        if (stored.error == IoError::NotOpen) ProgramExit(stored.error);  // the lines above name the files
        RunTimeError(stored.error, PathForSysop(directory + "HEADERS.DAT") + ": " + stored.reason);
    case SaveStep::Index: RefuseDamagedBase(stored, directory);
    default: ReportFailedSave(stored, directory);
    }
    // Stored and charged on disk: only now is the caller told.
    Print("|52Saved!");
    Print(" Credits taken.");
    Door.Saved = true;
}
