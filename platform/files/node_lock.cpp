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

// Nothing here reaches into another process's files: the link of a
// descriptor is read, never followed (a stat through it would ask that
// file's file system, and one that has stopped answering would hold the
// look for as long as it stays silent), and fdinfo comes from the kernel.
// A machine with more processes than can be looked at in the bound gets
// the holders found by then.
std::string NodeLockHolders(int fd) {
    struct stat file {};
    if (fstat(fd, &file) != 0) return {};
    const std::string lockedName = LockedFileName(fd, file);
    DIR* proc = opendir("/proc");
    if (!proc) return {};
    const int64_t deadline = MonotonicMillis() + NodeLockLookMillis;
    std::string holders;
    const std::string self = std::to_string(getpid());
    while (const dirent* process = readdir(proc)) {
        if (MonotonicMillis() > deadline) break;
        if (!AllDigits(process->d_name) || self == process->d_name) continue;
        const std::string base = std::string("/proc/") + process->d_name;
        DIR* fds = opendir((base + "/fd").c_str());
        if (!fds) continue;  // another user's, or gone
        bool holds = false;
        while (const dirent* entry = readdir(fds)) {
            if (!AllDigits(entry->d_name)) continue;
            // Sockets, pipes and the like ("socket:[123]") cannot hold it.
            char target[2];
            const std::string link = base + "/fd/" + entry->d_name;
            if (readlink(link.c_str(), target, sizeof target) < 1 || target[0] != '/') continue;
            if (HoldsNodeByte(ReadTextFile(base + "/fdinfo/" + entry->d_name), lockedName)) {
                holds = true;
                break;
            }
        }
        closedir(fds);
        if (!holds) continue;
        std::string name = ReadTextFile(base + "/comm");
        while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
        if (!holders.empty()) holders += ", ";
        holders += std::string("process ") + process->d_name + (name.empty() ? "" : " (" + name + ")");
    }
    closedir(proc);
    return holders;
}
