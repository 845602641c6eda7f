#include "platform/files/node_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/files/file_check.h"

namespace {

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

// "lock:\t1: OFDLCK ADVISORY  WRITE -1 fe:00:123 1099511627776 1099511627776"
bool HoldsNodeByte(const std::string& fdinfo) {
    const std::string byte = std::to_string(NodeLockByte);
    const std::string ends = " " + byte + " " + byte;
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

std::string NodeLockHolders(int fd) {
    struct stat file {};
    if (fstat(fd, &file) != 0) return {};
    DIR* proc = opendir("/proc");
    if (!proc) return {};
    std::string holders;
    const std::string self = std::to_string(getpid());
    while (const dirent* process = readdir(proc)) {
        if (!AllDigits(process->d_name) || self == process->d_name) continue;
        const std::string base = std::string("/proc/") + process->d_name;
        DIR* fds = opendir((base + "/fd").c_str());
        if (!fds) continue;  // another user's, or gone
        bool holds = false;
        while (const dirent* entry = readdir(fds)) {
            if (!AllDigits(entry->d_name)) continue;
            struct stat st {};
            if (stat((base + "/fd/" + entry->d_name).c_str(), &st) != 0) continue;
            if (st.st_dev != file.st_dev || st.st_ino != file.st_ino) continue;
            if (HoldsNodeByte(ReadTextFile(base + "/fdinfo/" + entry->d_name))) {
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
