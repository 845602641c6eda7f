#include "platform/files/node_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/files/file_check.h"
#include "platform/process/clock.h"

namespace {

// How long the holders of a busy node are looked for, at most: the caller
// of a busy node and a sysop's --check wait for the answer.
constexpr int64_t NodeLockLookMillis = 2000;

struct flock NodeByte(short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = off_t(NodeLockByte);
    lock.l_len = 1;
    lock.l_pid = 0;
    return lock;
}

// The lock in the way of a writer's lock on the node's byte, if any.
bool LockInTheWay(int fd, struct flock& found) {
    found = NodeByte(F_WRLCK);
    return fcntl(fd, F_OFD_GETLK, &found) == 0 && found.l_type != F_UNLCK;
}

bool IsNodeByteLock(const struct flock& lock) {
    return lock.l_start == off_t(NodeLockByte) && lock.l_len == 1;
}

// How the kernel names the file in its lock lines, "fe:00:123": the
// major and minor of its file system's device in hex, then the inode.
// The device is the one mountinfo gives for the mount fd lies on (a stat's
// st_dev can differ, as on a btrfs subvolume); st_dev where that is not
// to be had.
std::string LockedFileName(int fd, const struct stat& file) {
    unsigned devMajor = major(file.st_dev), devMinor = minor(file.st_dev);
    const std::string fdinfo = ReadTextFile("/proc/self/fdinfo/" + std::to_string(fd));
    const std::size_t at = fdinfo.find("mnt_id:");
    if (at != std::string::npos) {
        const std::string id = std::to_string(std::strtol(fdinfo.c_str() + at + 7, nullptr, 10));
        const std::string table = ReadTextFile("/proc/self/mountinfo");
        // "36 35 98:0 /mnt1 /mnt2 rw ...": id, parent, major:minor.
        for (std::size_t line = 0; line < table.size();) {
            const std::size_t end = std::min(table.find('\n', line), table.size());
            unsigned ma = 0, mi = 0;
            char first[24] = {};
            if (std::sscanf(table.c_str() + line, "%23s %*s %u:%u", first, &ma, &mi) == 3 && id == first) {
                devMajor = ma;
                devMinor = mi;
                break;
            }
            line = end + 1;
        }
    }
    char name[64];
    std::snprintf(name, sizeof name, "%02x:%02x:%llu", devMajor, devMinor, (unsigned long long)file.st_ino);
    return name;
}

// Whether a descriptor's fdinfo shows the write lock on the node's byte of
// the file: "lock:\t1: OFDLCK ADVISORY  WRITE -1 fe:00:123 1099511627776 1099511627776".
// The kernel lists there only the locks that this open description holds.
bool HoldsNodeByte(const std::string& fdinfo, const std::string& lockedName) {
    const std::string byte = std::to_string(NodeLockByte);
    const std::string ends = " " + lockedName + " " + byte + " " + byte;
    std::string_view rest(fdinfo);
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.starts_with("lock:") && line.find("WRITE") != std::string_view::npos && line.ends_with(ends))
            return true;
    }
    return false;
}

bool AllDigits(const char* name) {
    if (!*name) return false;
    for (; *name; ++name)
        if (*name < '0' || *name > '9') return false;
    return true;
}

}  // namespace

NodeLock TakeNodeLock(int fd, int& err) {
    err = 0;
    for (int look = 0; look < 2; ++look) {
        struct flock lock = NodeByte(F_WRLCK);
        if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return NodeLock::Taken;
        err = errno;
        if (err != EAGAIN && err != EACCES) return NodeLock::Failed;
        struct flock found {};
        // Gone between the two calls: try once more.
        if (!LockInTheWay(fd, found)) continue;
        return IsNodeByteLock(found) ? NodeLock::Busy : NodeLock::Covered;
    }
    return NodeLock::Covered;
}

bool NodeLockHeldElsewhere(int fd) {
    struct flock found {};
    return LockInTheWay(fd, found) && IsNodeByteLock(found);
}

namespace {

// The link of a descriptor, as the kernel names its file ("/srv/bbs/PCEDOOR.DA1",
// "socket:[123]"), read in the directory `dir`; empty when it cannot be read.
std::string LinkOf(int dir, const char* name) {
    char target[4096];
    const ssize_t size = readlinkat(dir, name, target, sizeof target);
    return size > 0 ? std::string(target, std::size_t(size)) : std::string();
}

// A small file of /proc read in the directory `dir` (empty when it cannot be).
std::string ProcText(int dir, const char* name) {
    const int fd = openat(dir, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, std::size_t(got));
    close(fd);
    return text;
}

// The processes with a descriptor whose fdinfo shows the lock, among those
// whose link is `path` (or, with `path` empty, any file's link: sockets,
// pipes and the like cannot hold it), looked at until the deadline.
std::string HoldersAmong(const std::string& path, const std::string& lockedName, int64_t deadline) {
    DIR* proc = opendir("/proc");
    if (!proc) return {};
    std::string holders;
    const std::string self = std::to_string(getpid());
    while (const dirent* process = readdir(proc)) {
        if (MonotonicMillis() > deadline) break;
        if (!AllDigits(process->d_name) || self == process->d_name) continue;
        const int processDir = openat(dirfd(proc), process->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (processDir < 0) continue;  // gone
        const int fdDir = openat(processDir, "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR* fds = fdDir >= 0 ? fdopendir(fdDir) : nullptr;
        if (!fds) {  // another user's, or gone
            if (fdDir >= 0) close(fdDir);
            close(processDir);
            continue;
        }
        int infoDir = -1;
        bool holds = false;
        while (const dirent* entry = readdir(fds)) {
            if (!AllDigits(entry->d_name)) continue;
            const std::string link = LinkOf(fdDir, entry->d_name);
            if (path.empty() ? !link.starts_with('/') : link != path) continue;
            if (infoDir < 0) infoDir = openat(processDir, "fdinfo", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (HoldsNodeByte(ProcText(infoDir, entry->d_name), lockedName)) {
                holds = true;
                break;
            }
        }
        closedir(fds);
        if (infoDir >= 0) close(infoDir);
        if (holds) {
            std::string name = ProcText(processDir, "comm");
            while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
            if (!holders.empty()) holders += ", ";
            holders += std::string("process ") + process->d_name + (name.empty() ? "" : " (" + name + ")");
        }
        close(processDir);
    }
    closedir(proc);
    return holders;
}

}  // namespace

// Nothing here reaches into another process's files: the links of its
// descriptors are read, never followed (a stat through one would ask that
// file's file system, and one that has stopped answering would hold the
// look for as long as it stayed silent), and fdinfo comes from the kernel.
// The descriptors that name the file as this one does are looked at first;
// only when none of them holds the lock (a holder that opened the file by
// another name or through another mount) is every file's fdinfo read. A
// machine with more processes than can be looked at in the bound gets the
// holders found by then.
std::string NodeLockHolders(int fd) {
    struct stat file {};
    if (fstat(fd, &file) != 0) return {};
    const std::string lockedName = LockedFileName(fd, file);
    const int64_t deadline = MonotonicMillis() + NodeLockLookMillis;
    const std::string path = LinkOf(AT_FDCWD, ("/proc/self/fd/" + std::to_string(fd)).c_str());
    if (path.starts_with('/')) {
        const std::string holders = HoldersAmong(path, lockedName, deadline);
        if (!holders.empty()) return holders;
    }
    return HoldersAmong({}, lockedName, deadline);
}
