// Reading the node's two BBS files and writing the drop file back.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include "platform/files/record_file.h"

// Opens an existing node file under deny-write, with up to 21 attempts
// about 50 ms apart (a BBS may hold the file for a moment), counting the
// `made` the caller has made already. A refusal for want of permission is
// not tried again.
bool OpenDataFile(RecordFile& file, std::string_view path, std::size_t recordSize,
                  FileAccess access = FileAccess::ReadWrite, int made = 0);
// A node file that is missing or held through every attempt leaves its
// record unread (the run turns local) with a line for the sysop; one that
// exists but may not be opened as the door needs ends the run with 5.
void ReadNodeConfig();
void ReadDropFile();
// The lines for the node files that were not read (missing or held), once
// the start has settled on a local run.
void ReportUnreadNodeFiles();
// Closes the held drop file and forgets what was read (tests, fuzz targets).
void ResetNodeFiles();

// What a write of the drop file left on disk: the new record, the record
// as it last stood whole (the write failed and that one was put back), or
// nobody knows (putting it back failed too).
enum class DropFileState { Updated, Unchanged, Unknown };
struct DropWrite {
    int error = 0;  // 0, or the I/O error number of the step that failed
    DropFileState state = DropFileState::Updated;
    std::string reason;  // what failed and why (strerror), for the sysop
};
// Stores the minutes left and writes DropRecord as record 0, flushed to
// disk. Never leaves a half-written record behind: on a short or failed
// write the record as it last stood whole on disk is put back.
DropWrite WriteDropFile();
// The drop file as this run holds it: opened once at the start, read and
// write, with the node's lock on it (node_claim.h). The read at start, the
// charge and the write-back go through it and through nothing else, each
// under the sharing lock of one operation (ShareHeldDropFile, then
// Unshare). Not open when the run holds no node: no drop file, one the
// door may not write, or a file system without the lock; the record is
// then never read nor written back.
RecordFile& HeldDropFile();
// The sharing lock on the held drop file for one read or write, with the
// attempts of OpenDataFile; false when it stayed refused (HeldElsewhere
// and LastErrno say why).
bool ShareHeldDropFile();

// UploadBytes and PostedFlag of the record as it last stood whole on disk.
int32_t DropUploadBytesOnDisk();
uint8_t DropPostedFlagOnDisk();

// The DOS paths of the two files, as the BBS would name them.
std::string NodeConfigPath();   // HomeDir + "EXPRESS.CF" + NodeNumber
std::string DropFilePath();     // DropDir + "PCEDOOR.DA" + NodeNumber
// For the sysop: the host path of a DOS path, or why there is none; and
// "DOS path (host path)".
std::string HostPathText(std::string_view dosPath);
std::string PathForSysop(std::string_view dosPath);

inline constexpr int NodeFileAttempts = 21;
inline constexpr int NodeFileRetryMillis = 50;
