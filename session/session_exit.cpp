#include "session/session_exit.h"

#include <signal.h>

#include <string>

#include "platform/terminal/local_console.h"
#include "platform/process/program_exit.h"
#include "platform/files/record_file.h"
#include "platform/serial/serial_port.h"
#include "session/node_files.h"
#include "session/run_log.h"
#include "session/session_state.h"

namespace {

// Once the session owns the exit path, a hang-up of the line or of the
// node's terminal is a lost carrier; the other signals keep their line
// for the sysop and code 1, so the BBS takes the caller back.
void SessionSignalStop(int signo) {
    if (signo == SIGHUP) StopWithError("No carrier or carrier lost...", 99);
    DefaultSignalStop(signo);
}

// What the sysop reads after a failed write-back: what failed and why, and
// what the drop file holds now, which is what the BBS will read.
void ReportWriteBack(const DropWrite& written) {
    const std::string path = DropFilePath();
    const std::string where = "The drop file " + path;
    const std::string why = " (" + HostPathText(path) + ": " + written.reason + ")";
    if (written.error == IoError::None) {
        if (!written.reason.empty()) LocalWriteLn(where + " was updated" + why + ".");
        return;
    }
    LocalWriteLn(IoErrorText(written.error, path));
    RunLogOutcome(RunOutcome::Failed, IoErrorText(written.error, path) + why +
                                          (written.state == DropFileState::Unknown ? ": drop file may be damaged"
                                                                                   : ": drop file not updated"));
    switch (written.state) {
    case DropFileState::Updated:
        break;
    case DropFileState::Unchanged:
        LocalWriteLn(where + " was not updated" + why +
                     ": it holds the record as it stood before, upload bytes " +
                     std::to_string(DropUploadBytesOnDisk()) + ", posted flag " +
                     std::to_string(DropPostedFlagOnDisk()) + "; the minutes left and later changes are lost.");
        break;
    case DropFileState::Unknown:
        LocalWriteLn(where + " may be damaged" + why +
                     ": the record as it stood could not be put back for certain. Look at it with tollnote-msgbase drop.");
        break;
    }
}

}  // namespace

void StopWithError(std::string_view message, uint8_t code, std::string_view detail) {
    const std::string shown = "\r\n" + std::string(message) + "\a";
    const std::string codeLine = "Error code: " + std::to_string(code);
    const StopLog log = code == 99 ? StopLog::Stopped : StopLog::Failed;
    if (detail.empty())
        ProgramStop({.code = code, .sysopLines = {shown, codeLine}, .log = log, .reason = message,
                     .noteInRunLog = RunLogStop});
    const std::string reason = std::string(message) + " " + std::string(detail);
    ProgramStop({.code = code, .sysopLines = {shown, codeLine, detail}, .log = log, .reason = reason,
                 .noteInRunLog = RunLogStop});
}

void CloseCallerPort() {
    if (!ComPort) return;
    ComClose(ComPort);
    ComPort = nullptr;
}

void SessionExit() {
    DropWrite writeBack;
    if (Session.DropRead) writeBack = WriteDropFile();

    // A failed write-back still hands the line back and restores the
    // screen; the exit code tells the BBS that the record was not updated.
    ReportWriteBack(writeBack);

    if (!Session.LocalMode && ComPort) {
        if (ComCarrier(ComPort) && !ComTxEmpty(ComPort)) {
            LocalWriteLn("Draining Out Buffer...");
            (void)ComDrainOut(ComPort, 10);
        }
        CloseCallerPort();
    }
    LocalConsoleRestoreMode(Session.SavedTextMode, Session.SavedTextAttr);
    if (writeBack.error != IoError::None) SetExitCode(writeBack.error);
}

void InstallSessionExit() {
    InstallExitHandler(SessionExit);
    SetSignalStop(SessionSignalStop);
}
