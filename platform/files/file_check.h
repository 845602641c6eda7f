// What stands between the program and a BBS file, found without opening it
// for use: the drive mapping, stat and access, and (when asked) a look at
// the locks other programs hold. For the sysop's messages, the preflight
// check and the message base's check before the caller types.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum class FileNeed : uint8_t { Read, ReadWrite };

struct FileStatus {
    bool ok = false;
    std::string hostPath;       // the path as tried; empty when the drive is not mapped
    std::string reason;         // what is wrong (the system's error text); empty when ok
    std::string driveVariable;  // TOLLNOTE_DRIVE_X when the DOS path has a drive letter
    int64_t size = 0;           // bytes, when the file is there
    bool held = false;          // another program holds a sharing lock on the file
};

// Examines an existing ordinary file as RecordFile::Open would find it.
// With lookAtLocks a lock another program holds counts as a fault; the
// lock is only looked at, never taken.
FileStatus ExamineFile(std::string_view dosPath, FileNeed need, bool lookAtLocks = false);

// An existing directory, for PCEXPRESS and the drive mappings.
FileStatus ExamineDirectory(std::string_view dosPath);

// One line for the sysop after a message about a file: the host path as
// tried, the reason and the settings that chose the file, e.g.
// "/srv/bbs/PCE/CONFER.CFG: No such file or directory (PCEXPRESS=C:\PCE,
// TOLLNOTE_DRIVE_C=/srv/bbs)". An unmapped drive names its variable.
std::string FileFaultLine(const FileStatus& status, std::string_view dosPath, std::string_view setting);

// A path that begins with "/" or "\" is the host's own; other paths are
// DOS names, which keep the BBS's limit of 79 characters.
bool IsHostPath(std::string_view path);

// "TOLLNOTE_DRIVE_C" for "C:\...", or empty for a path without a drive.
std::string DriveVariable(std::string_view dosPath);

// What a path that is no regular file is, for the sysop's lines: "a
// directory", "a FIFO", "a character device", "a block device", "a socket",
// "a symbolic link" (after lstat); "not a regular file" for anything else.
std::string_view FileKindName(unsigned mode);
// "a FIFO, not a regular file".
std::string NotRegularFileText(unsigned mode);
// Why a host path is no regular file that can be read: "" when it is one,
// else the system's error text ("No such file or directory", "Permission
// denied") or NotRegularFileText.
std::string WhyNotReadableFile(const std::string& hostPath);

// Reads a whole ordinary file by its host path; on failure the error is
// "path: reason" (a directory, a missing file, a read error), never an abort.
bool ReadWholeFile(const std::string& hostPath, std::vector<uint8_t>& bytes, std::string& error);
// The same as text, empty when it cannot be read (a /proc file: its size
// says nothing, so it is read to its end). Read with read(2): the C++
// streams would bring their locale machinery into the door's start-up.
std::string ReadTextFile(const std::string& hostPath);
