#include "door/message_save.h"

#include "console/output.h"
#include "console/text_helpers.h"
#include "door/door_state.h"
#include "door/message_append.h"
#include "platform/terminal/local_console.h"
#include "platform/process/program_exit.h"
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
    const AppendResult stored = AppendMessage(directory, message);
    if (stored.headersNotOpened) LocalWriteLn("Error: " + directory + "HEADERS.DAT");
    if (stored.textNotOpened) LocalWriteLn("Error: " + directory + "MSGTEXT.DAT");
    switch (stored.error) {
        case 0: break;
        case IoError::ReadShort: RunTimeError(stored.error, directory + "HEADERS.DAT");
        case IoError::NotOpen: ProgramExit(stored.error);  // the "Error:" lines above name the files
        default: RunTimeError(stored.error, directory + " (both files cut back, nothing stored)");
    }
    // The charge is taken before the caller is told: output can end the
    // program (a line lost while it waits), and a stored message must never
    // go uncharged. 32-bit wrap, as the BBS's field is.
    Drop.UploadBytes.set(int32_t(uint32_t(Drop.UploadBytes.get()) - uint32_t(StrToLong(Door.CostText))));
    Drop.PostedFlag = 1;
    Print("|52Saved!");
    Print(" Credits taken.");
    Door.Saved = true;
}
