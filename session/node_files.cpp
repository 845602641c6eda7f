#include "session/node_files.h"

#include "platform/files/file_search.h"
#include "platform/process/clock.h"
#include "platform/files/io_errors.h"
#include "platform/process/program_exit.h"
#include "session/session_clock.h"
#include "session/session_state.h"

namespace {

// A node file that was opened for one read: read the record, close it,
// and end the program on a short read or a failed close.
void ReadWholeRecord(RecordFile& file, void* record, const std::string& path) {
    if (const int rc = file.Read(record)) RunTimeError(rc, path);
    if (const int rc = file.Close()) RunTimeError(rc, path);
}

}  // namespace

std::string NodeConfigPath() { return Session.HomeDir.str() + "EXPRESS.CF" + Session.NodeNumber; }
std::string DropFilePath() { return Session.DropDir.str() + "PCEDOOR.DA" + Session.NodeNumber; }

bool OpenDataFile(RecordFile& file, std::string_view path, std::size_t recordSize) {
    SetShareMode(true, false);
    // The BBS or another node's program may hold the file for a moment; on
    // this hardware 21 immediate attempts pass in microseconds, so they are
    // spread over about a second.
    for (int attempt = 1; attempt <= NodeFileAttempts; ++attempt) {
        if (file.Open(path, recordSize) == IoError::None) return true;
        if (attempt < NodeFileAttempts) SleepMillis(NodeFileRetryMillis);
    }
    return false;
}

void ReadNodeConfig() {
    const std::string path = NodeConfigPath();
    RecordFile file;
    if (!FileExists(path) || !OpenDataFile(file, path, sizeof(NodeConfig))) return;
    ReadWholeRecord(file, &Node, path);
    Session.NodeConfigRead = true;
}

void ReadDropFile() {
    const std::string path = DropFilePath();
    RecordFile file;
    if (!FileExists(path) || !OpenDataFile(file, path, sizeof(DropRecord))) return;
    ReadWholeRecord(file, &Drop, path);
    Session.AnsiEnabled = Drop.AnsiFlag != 0;
    Session.LocalMode = Drop.LocalFlag != 0;
    Session.TimeLimitMinutes = Drop.TimeLeft.get();
    Session.TimeLimitActive = true;
    Session.SessionStartTime = CurrentHourMinute();
    Session.DropRead = true;
}

int WriteDropFile() {
    if (Session.TimeLimitActive) Drop.TimeLeft.set(MinutesLeft());
    const std::string path = DropFilePath();
    RecordFile file;
    if (!OpenDataFile(file, path, sizeof(DropRecord))) return IoError::NotOpen;
    // Record 0 only: whatever the BBS keeps after the first 1704 bytes stays.
    if (const int rc = file.Write(&Drop)) return rc;
    // The charge reaches the BBS only through this record: on disk before we go.
    if (const int rc = file.Sync()) return rc;
    return file.Close();
}
