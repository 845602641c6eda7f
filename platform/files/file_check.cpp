/*
 * Examines files and directories by their DOS names and words what is wrong for the sysop, and
 * reads whole files by host path. ExamineFile and ExamineDirectory first resolve the path through
 * Mapped, then test from the general to the particular and stop at the first fault, leaving its
 * reason in the FileStatus. FileFaultLine later turns that status into one line with the settings
 * behind it. The readers open the file themselves and do not depend on an earlier examination.
 */
#include "platform/files/file_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/files/dos_path.h"
#include "platform/files/record_file.h"

namespace {

std::string ErrorText(int error) { return std::strerror(error); }

// The words for a refused access, with the user it was refused to: the
// usual fix is a chmod or chown for exactly that user.
std::string RefusedText(int error, bool writing) {
    std::string text = ErrorText(error);
    // Only these two errors are about the user's rights. Others, such as a read-only file system,
    // keep the system's text alone.
    if (error == EACCES || error == EPERM)
        text += std::string(": the door's user (uid ") + std::to_string(geteuid()) + ") may not " +
                (writing ? "write" : "read") + " it";
    return text;
}

bool LockedByOthers(const std::string& hostPath) {
    // O_NONBLOCK keeps the open from waiting. A file that cannot be opened counts as not locked.
    const int fd = open(hostPath.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    // The zeroed structure matters: l_start stays 0, and the F_OFD_ commands require l_pid to be
    // 0.
    struct flock lock {};
    lock.l_type = F_WRLCK;  // would a writer's sharing lock be refused?
    lock.l_whence = SEEK_SET;
    lock.l_len = off_t(SharingLockBytes);  // a door's lock on its node is not a sharing lock
    // F_OFD_GETLK sets l_type to F_UNLCK when the lock could be placed, and otherwise describes
    // the one in its way. Asking as a writer finds read locks as well as write locks; asking as a
    // reader would miss the read locks.
    const bool held = fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
    close(fd);
    return held;
}

// The mapping of the path's drive, or the status saying it has none.
bool Mapped(std::string_view dosPath, FileStatus& status) {
    // Set before the mapping is tried, so the message for an unmapped drive can name its variable.
    status.driveVariable = DriveVariable(dosPath);
    const auto host = HostPath(dosPath);
    if (!host) {
        // HostPath gives nothing only for a path that starts with a drive letter and a colon, so
        // the first character is there to read. Clearing bit 0x20 makes it upper case: "c:" is
        // reported as drive C.
        status.reason = "drive " + std::string(1, char(dosPath[0] & ~0x20)) + ": is not mapped: " +
                        status.driveVariable + " is not set";
        return false;
    }
    status.hostPath = *host;
    // A directory path keeps no closing separator in messages.
    while (status.hostPath.size() > 1 && status.hostPath.back() == '/') status.hostPath.pop_back();
    return true;
}

}  // namespace

std::string_view FileKindName(unsigned mode) {
    switch (mode & S_IFMT) {
    case S_IFDIR: return "a directory";
    case S_IFIFO: return "a FIFO";
    case S_IFCHR: return "a character device";
    case S_IFBLK: return "a block device";
    case S_IFSOCK: return "a socket";
    case S_IFLNK: return "a symbolic link";
    case S_IFREG: return "a regular file";
    default: return "not a regular file";
    }
}

std::string NotRegularFileText(unsigned mode) {
    const std::string_view kind = FileKindName(mode);
    // The fallback kind already says it, and adding the suffix would say it twice.
    if (kind == "not a regular file") return std::string(kind);
    return std::string(kind) + ", not a regular file";
}

std::string WhyNotReadableFile(const std::string& hostPath) {
    struct stat st {};
    if (stat(hostPath.c_str(), &st) != 0) return ErrorText(errno);
    if (!S_ISREG(st.st_mode)) return NotRegularFileText(st.st_mode);
    if (access(hostPath.c_str(), R_OK) != 0) return ErrorText(errno);
    return {};
}

bool IsHostPath(std::string_view path) { return !path.empty() && (path[0] == '/' || path[0] == '\\'); }

std::string DriveVariable(std::string_view dosPath) {
    if (dosPath.size() < 2 || dosPath[1] != ':') return {};
    const char letter = char(dosPath[0] & ~0x20);
    // Clearing the bit also alters characters that are not letters, but none of them lands between
    // A and Z: "1" (0x31) becomes 0x11, so "1:" has no drive variable.
    if (letter < 'A' || letter > 'Z') return {};
    return std::string("TOLLNOTE_DRIVE_") + letter;
}

FileStatus ExamineFile(std::string_view dosPath, FileNeed need, bool lookAtLocks) {
    FileStatus status;
    if (!Mapped(dosPath, status)) return status;
    struct stat st {};
    if (stat(status.hostPath.c_str(), &st) != 0) {
        status.reason = ErrorText(errno);
        return status;
    }
    if (!S_ISREG(st.st_mode)) {
        status.reason = NotRegularFileText(st.st_mode);
        return status;
    }
    // Stored before the access tests, so a file the user may not read still reports its size.
    status.size = int64_t(st.st_size);
    if (access(status.hostPath.c_str(), R_OK) != 0) {
        status.reason = RefusedText(errno, false);
        return status;
    }
    if (need == FileNeed::ReadWrite && access(status.hostPath.c_str(), W_OK) != 0) {
        status.reason = RefusedText(errno, true);
        return status;
    }
    // Comes last because looking at the locks needs a descriptor, and so a file already known to
    // be regular and readable.
    if (lookAtLocks && LockedByOthers(status.hostPath)) {
        status.held = true;
        status.reason = "held by another program (it has the file locked)";
        return status;
    }
    status.ok = true;
    return status;
}

FileStatus ExamineDirectory(std::string_view dosPath) {
    FileStatus status;
    if (!Mapped(dosPath, status)) return status;
    struct stat st {};
    if (stat(status.hostPath.c_str(), &st) != 0) {
        status.reason = ErrorText(errno);
        return status;
    }
    if (!S_ISDIR(st.st_mode)) {
        status.reason = ErrorText(ENOTDIR);
        return status;
    }
    // X_OK on a directory is the right to search it, which reaching a file inside requires.
    if (access(status.hostPath.c_str(), X_OK) != 0) {
        status.reason = RefusedText(errno, false);
        return status;
    }
    status.ok = true;
    return status;
}

std::string FileFaultLine(const FileStatus& status, std::string_view dosPath, std::string_view setting) {
    std::string settings(setting);
    // An unmapped drive is left out because its reason already names the variable:
    // "C:\PCE\CONFER.CFG: drive C: is not mapped: TOLLNOTE_DRIVE_C is not set (PCEXPRESS=C:\PCE)".
    if (!status.driveVariable.empty() && !status.hostPath.empty()) {
        const char* root = std::getenv(status.driveVariable.c_str());
        if (!settings.empty()) settings += ", ";
        settings += status.driveVariable + "=" + (root ? root : "");
    }
    std::string line = status.hostPath.empty() ? std::string(dosPath) : status.hostPath;
    line += ": " + (status.ok ? std::string("no fault found") : status.reason);
    if (!settings.empty()) line += " (" + settings + ")";
    return line;
}

bool ReadWholeFile(const std::string& hostPath, std::vector<uint8_t>& bytes, std::string& error) {
    bytes.clear();
    const auto fail = [&](int err) {
        error = hostPath + ": " + ErrorText(err);
        return false;
    };
    // Without O_NONBLOCK, opening a FIFO that has no writer would hang before fstat could refuse
    // it. The type is then checked on the open descriptor, so it is that of the very file being
    // read.
    const int fd = open(hostPath.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail(errno);
    struct stat st {};
    const int statError = fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
    if (statError != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        if (statError != 0) return fail(statError);
        error = hostPath + ": " + NotRegularFileText(st.st_mode);
        return false;
    }
    uint8_t buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved first, because close may overwrite errno. The bytes already read stay in the
            // vector, so a caller has to go by the return value and not by whether bytes is empty.
            const int err = errno;
            close(fd);
            return fail(err);
        }
        if (n == 0) break;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    close(fd);
    return true;
}

std::string ReadTextFile(const std::string& hostPath) {
    std::vector<uint8_t> bytes;
    std::string error;
    // An empty result stands for an unreadable file and an empty one alike; a caller that must
    // tell them apart needs ReadWholeFile.
    if (!ReadWholeFile(hostPath, bytes, error)) return {};
    return std::string(bytes.begin(), bytes.end());
}
