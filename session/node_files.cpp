#include "session/node_files.h"

#include <cctype>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>

#include "platform/files/dos_path.h"
#include "platform/files/file_check.h"
#include "platform/files/file_search.h"
#include "platform/process/clock.h"
#include "platform/files/io_errors.h"
#include "platform/process/program_exit.h"
#include "platform/terminal/local_console.h"
#include "session/node_claim.h"
#include "session/run_log.h"
#include "session/session_exit.h"
#include "session/session_clock.h"
#include "session/session_state.h"

namespace {

struct NodeFilesState {
    // The drop file's record as it last stood whole on disk: as read at
    // start, then as each successful write left it. A failed write puts it back.
    DropRecord lastWholeOnDisk{};
    RecordFile heldDrop;  // the node's drop file for the whole run (HeldDropFile)
    bool earlierWriteFailed = false;  // a later good write is worth a line for the sysop
    // Why a node file was not read, told to the sysop once the run is known
    // to turn local (a bad switch still ends the start with its own screen).
    std::string unreadNotes;
};
NodeFilesState nodeFiles;

void NoteUnread(const std::string& line) { nodeFiles.unreadNotes += line + "\n"; }

bool PermissionRefused(int err) { return err == EACCES || err == EPERM || err == EROFS; }

std::string ErrnoText(int err) { return err ? std::strerror(err) : "end of file"; }

// A node file that was opened for one read: read the record, close it,
// and end the program on a short read or a failed close.
void ReadWholeRecord(RecordFile& file, void* record, const std::string& path) {
    if (const int rc = file.Read(record)) RunTimeError(rc, path);
    if (const int rc = file.Close()) RunTimeError(rc, path);
}

// The start-up open of a node file. Missing or held through every attempt:
// the record stays unread and the run turns local, which the sysop is
// told. Present but not to be opened as the door needs it (no permission
// to read, or to write a drop file that goes back at exit): the run ends
// with access denied, since a local run would hide a broken installation.
std::string Where(const std::string& path, std::string_view what, std::string_view setting) {
    return std::string(what) + " " + PathForSysop(path) + ", from " + std::string(setting);
}

std::string HeldThroughAttempts() {
    return "held by another program through " + std::to_string(NodeFileAttempts) + " attempts";
}

bool OpenAtStart(RecordFile& file, const std::string& path, std::size_t recordSize, FileAccess access,
                 std::string_view what, std::string_view setting) {
    // Made only for a line to the sysop: naming the host path looks it up.
    const auto where = [&] { return Where(path, what, setting); };
    // The usual case first: the file is there and free, and the open's own
    // look at it is the only one.
    if (file.Open(path, recordSize, access, ShareMode(true, false)) == IoError::None) return true;
    if (!FileExists(path)) {
        // A directory the door may not search hides the file: that is a
        // permission to mend, not a missing file.
        const auto host = HostPath(path);
        struct stat st {};
        if (host && stat(host->c_str(), &st) != 0 && PermissionRefused(errno)) {
            const int err = errno;  // before the lookups of the line
            RunTimeError(IoError::AccessDenied, where() + ": " + ErrnoText(err) + " (the door must reach it)");
        }
        // Something of that name that is no file (a directory, a FIFO, a
        // device) counts as missing, as a DOS file search finds only files,
        // but the sysop is told what it is.
        if (host && stat(host->c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            NoteUnread(where() + ": " + NotRegularFileText(st.st_mode) + "; the run is local.");
        else
            NoteUnread(where() + ": not found; the run is local.");
        return false;
    }
    // The first attempt was the one above.
    if (!PermissionRefused(file.LastErrno()) && OpenDataFile(file, path, recordSize, access, 1)) return true;
    if (file.HeldElsewhere()) {
        NoteUnread(where() + ": " + HeldThroughAttempts() + "; the run is local.");
        return false;
    }
    const int err = file.LastErrno();
    if (PermissionRefused(err)) {
        const char* need = access == FileAccess::ReadOnly ? "read" : "read and write";
        RunTimeError(IoError::AccessDenied,
                     where() + ": " + ErrnoText(err) + " (the door must " + need + " it)");
    }
    NoteUnread(where() + ": " + ErrnoText(err) + "; the run is local.");
    return false;
}

std::string DropSetting() {
    return Session.DropDir.str() == Session.HomeDir.str() ? "PCEXPRESS" : "switch P";
}

// After a failed write: the last whole record goes back, is flushed, and
// what the file holds then says what is on disk. A write that fails again
// part-way (a file-size limit cuts both at the same byte) may still leave
// the old record whole, so the file itself is the judge.
DropFileState PutBackLastWhole(RecordFile& file) {
    (void)file.Seek(0);
    (void)file.Write(&nodeFiles.lastWholeOnDisk);
    const bool synced = file.Sync() == IoError::None;
    DropRecord now{};
    (void)file.Seek(0);
    const bool read = file.Read(&now) == IoError::None;
    file.Unshare();
    if (!synced || !read) return DropFileState::Unknown;
    if (std::memcmp(&now, &nodeFiles.lastWholeOnDisk, sizeof now) == 0) return DropFileState::Unchanged;
    if (std::memcmp(&now, &Drop, sizeof now) == 0) {
        nodeFiles.lastWholeOnDisk = Drop;
        return DropFileState::Updated;
    }
    return DropFileState::Unknown;
}

}  // namespace

std::string NodeConfigPath() { return Session.HomeDir.str() + "EXPRESS.CF" + Session.NodeNumber; }
std::string DropFilePath() { return Session.DropDir.str() + "PCEDOOR.DA" + Session.NodeNumber; }

std::string HostPathText(std::string_view dosPath) {
    if (const auto host = HostPath(dosPath)) return *host;
    std::string drive = "TOLLNOTE_DRIVE_";
    drive += dosPath.empty() ? '?' : char(std::toupper(static_cast<unsigned char>(dosPath[0])));
    return "its drive is not mapped: " + drive + " is not set";
}

std::string PathForSysop(std::string_view dosPath) {
    const std::string host = HostPathText(dosPath);
    return host == dosPath ? host : std::string(dosPath) + " (" + host + ")";
}

bool OpenDataFile(RecordFile& file, std::string_view path, std::size_t recordSize, FileAccess access, int made) {
    // The BBS or another node's program may hold the file for a moment; on
    // this hardware 21 immediate attempts pass in microseconds, so they are
    // spread over about a second. Permission does not come back by waiting.
    for (int attempt = made + 1; attempt <= NodeFileAttempts; ++attempt) {
        if (attempt > 1) SleepMillis(NodeFileRetryMillis);
        if (file.Open(path, recordSize, access, ShareMode(true, false)) == IoError::None) return true;
        if (PermissionRefused(file.LastErrno())) return false;
    }
    return false;
}

RecordFile& HeldDropFile() { return nodeFiles.heldDrop; }

void ResetNodeFiles() { nodeFiles = NodeFilesState{}; }

bool ShareHeldDropFile() {
    for (int attempt = 1; attempt <= NodeFileAttempts; ++attempt) {
        if (nodeFiles.heldDrop.Share(FileAccess::ReadWrite, ShareMode(true, false)) == IoError::None) return true;
        if (!nodeFiles.heldDrop.HeldElsewhere()) return false;
        if (attempt < NodeFileAttempts) SleepMillis(NodeFileRetryMillis);
    }
    return false;
}

void ReadNodeConfig() {
    const std::string path = NodeConfigPath();
    RecordFile file;
    // Only read: opened read-only, its deny-write a shared lock.
    if (!OpenAtStart(file, path, sizeof(NodeConfig), FileAccess::ReadOnly, "Node configuration", "PCEXPRESS"))
        return;
    ReadWholeRecord(file, &Node, path);
    Session.NodeConfigRead = true;
}

void ReadDropFile() {
    const std::string path = DropFilePath();
    ClaimNode(path);
    // Made only for a line to the sysop: naming the host path looks it up.
    const auto where = [&] { return Where(path, "Drop file", DropSetting()); };
    if (!nodeFiles.heldDrop.IsOpen()) {
        // No node's lock, so the record is not read: its write-back could
        // undo the charge of a door that holds the node.
        const NodeClaim& claim = CurrentNodeClaim();
        if (claim.state == NodeClaimState::Covered) {
            NoteUnread(where() + ": " + HeldThroughAttempts() + "; the run is local.");
            return;
        }
        if (claim.state == NodeClaimState::NoLock) {
            NoteUnread(where() + ": the node's lock cannot be taken on it (" + ErrnoText(claim.err) +
                       "), so it is not read; the run is local.");
            return;
        }
        // Missing, or not to be opened as the door needs it: the start-up
        // open says so (and ends the run on a permission to mend).
        RecordFile probe;
        if (!OpenAtStart(probe, path, sizeof(DropRecord), FileAccess::ReadWrite, "Drop file", DropSetting())) return;
        (void)probe.Close();
        NoteUnread(where() + ": it was not there when the door claimed the node; the run is local.");
        return;
    }
    if (!ShareHeldDropFile()) {
        NoteUnread(where() + ": " +
                   (nodeFiles.heldDrop.HeldElsewhere() ? HeldThroughAttempts() : ErrnoText(nodeFiles.heldDrop.LastErrno())) +
                   "; the run is local.");
        return;
    }
    const int rc = nodeFiles.heldDrop.Read(&Drop);
    nodeFiles.heldDrop.Unshare();
    if (rc != IoError::None) RunTimeError(rc, path);
    nodeFiles.lastWholeOnDisk = Drop;
    Session.AnsiEnabled = Drop.AnsiFlag != 0;
    Session.LocalMode = Drop.LocalFlag != 0;
    Session.TimeLimitMinutes = Drop.TimeLeft.get();
    Session.TimeLimitActive = true;
    Session.SessionStart = ReadWallClock();
    Session.DropRead = true;
}

DropWrite WriteDropFile() {
    if (Session.TimeLimitActive) Drop.TimeLeft.set(MinutesLeft());
    const std::string path = DropFilePath();
    DropWrite result;
    RecordFile& file = nodeFiles.heldDrop;
    if (!file.IsOpen() || !ShareHeldDropFile()) {
        nodeFiles.earlierWriteFailed = true;
        result.error = IoError::NotOpen;
        result.state = DropFileState::Unchanged;
        result.reason = file.HeldElsewhere() ? HeldThroughAttempts()
                                             : "not opened: " + ErrnoText(file.IsOpen() ? file.LastErrno() : EBADF);
        return result;
    }
    // Record 0 only: whatever the BBS keeps after the first 1704 bytes stays.
    // The record is on disk before we go on: the charge lives in it.
    int rc = file.Write(&Drop);
    std::string step = "writing it failed: ";
    if (rc == IoError::None) {
        rc = file.Sync();
        step = "flushing it to disk failed: ";
    }
    if (rc == IoError::None) {
        nodeFiles.lastWholeOnDisk = Drop;
        if (nodeFiles.earlierWriteFailed) result.reason = "the record is whole on disk now, after an earlier write failed";
        nodeFiles.earlierWriteFailed = false;
        file.Unshare();
        return result;
    }
    result.reason = step + ErrnoText(file.LastErrno());
    result.state = PutBackLastWhole(file);
    result.error = result.state == DropFileState::Updated ? IoError::None : rc;
    nodeFiles.earlierWriteFailed = result.state != DropFileState::Updated;
    return result;
}

void ReportUnreadNodeFiles() {
    std::string_view notes = nodeFiles.unreadNotes;
    while (!notes.empty()) {
        const auto end = notes.find('\n');
        LocalWriteLn(notes.substr(0, end));
        RunLogSetupFault(notes.substr(0, end));  // the run log says why the run was local
        notes.remove_prefix(end + 1);
    }
    nodeFiles.unreadNotes.clear();
}

int32_t DropUploadBytesOnDisk() { return nodeFiles.lastWholeOnDisk.UploadBytes.get(); }
uint8_t DropPostedFlagOnDisk() { return nodeFiles.lastWholeOnDisk.PostedFlag; }
