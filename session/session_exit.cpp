#include "session/session_exit.h"

#include <signal.h>

#include <string>

#include "platform/terminal/local_console.h"
#include "platform/process/program_exit.h"
#include "platform/files/record_file.h"
#include "platform/serial/serial_port.h"
#include "platform/terminal/text_screen.h"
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

void ReportLostWriteBack(int rc) {
    const std::string path = DropFilePath();
    LocalWriteLn(IoErrorText(rc, path));
    LocalWriteLn("The drop file " + path + " was not updated: this run's charge and minutes left are lost.");
    RunLogOutcome(RunOutcome::Failed, IoErrorText(rc, path) + ": drop file not updated");
}

}  // namespace

void StopWithError(std::string_view message, uint8_t code, std::string_view detail) {
    LocalWriteLn("\r\n" + std::string(message) + "\a");
    LocalWriteLn("Error code: " + std::to_string(code));
    if (!detail.empty()) LocalWriteLn(detail);
    const std::string reason = detail.empty() ? std::string(message) : std::string(message) + " " + std::string(detail);
    RunLogOutcome(code == 99 ? RunOutcome::Stopped : RunOutcome::Failed, reason);
    ProgramExit(code);
}

void CloseCallerPort() {
    if (!ComPort) return;
    ComClose(ComPort);
    ComPort = nullptr;
}

void SessionExit() {
    int writeBack = IoError::None;
    if (Session.DropRead) writeBack = WriteDropFile();

    // A failed write-back still hands the line back and restores the
    // screen; only the exit code tells the BBS what was lost.
    if (writeBack != IoError::None) ReportLostWriteBack(writeBack);

    if (!Session.LocalMode && ComPort) {
        if (ComCarrier(ComPort) && !ComTxEmpty(ComPort)) {
            LocalWriteLn("Draining Out Buffer...");
            (void)ComDrainOut(ComPort, 10);
        }
        CloseCallerPort();
    }
    ResetShareMode();
    if (TextMode() != Session.SavedTextMode) SetTextMode(Session.SavedTextMode);
    SetTextAttr(Session.SavedTextAttr);
    if (writeBack != IoError::None) SetExitCode(writeBack);
}

void InstallSessionExit() {
    InstallExitHandler(SessionExit);
    SetSignalStop(SessionSignalStop);
}
