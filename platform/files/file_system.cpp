/*
 * Sorts file systems into local, FUSE, NFS and SMB, and asks whether a whole-file lock would be
 * granted. An open descriptor is judged by its statfs magic number. A path is judged by the type
 * name in the mount table, and by the magic number when that name gives no network kind. The lock
 * query stands apart and shares no state with the rest.
 */
#include "platform/files/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/files/file_check.h"

namespace {

// f_type values (linux/magic.h and the cifs and smb clients' own).
constexpr int64_t FuseMagic = 0x65735546;
constexpr int64_t NfsMagic = 0x6969;
constexpr int64_t SmbMagic = 0x517B;
constexpr int64_t CifsMagic = 0xFF534D42;
constexpr int64_t Smb2Magic = 0xFE534D42;

FileSystemKind KindOfMagic(int64_t magic) {
    switch (magic) {
    case FuseMagic: return FileSystemKind::Fuse;
    case NfsMagic: return FileSystemKind::Nfs;
    case SmbMagic:
    case CifsMagic:
    case Smb2Magic: return FileSystemKind::Smb;
    default: return FileSystemKind::Local;
    }
}

FileSystemKind KindOfType(const std::string& type) {
    // The dot matters: "fuse.sshfs" is a FUSE mount, while "fusectl", the kernel's control file
    // system, must stay Local.
    if (type == "fuse" || type.starts_with("fuse.") || type == "fuseblk") return FileSystemKind::Fuse;
    if (type == "nfs" || type == "nfs4") return FileSystemKind::Nfs;
    if (type == "cifs" || type == "smb3" || type == "smbfs") return FileSystemKind::Smb;
    return FileSystemKind::Local;
}

// A line's fields, split at spaces (mountinfo escapes those inside a field).
std::vector<std::string_view> Fields(std::string_view line) {
    // The views point into the caller's text, so that text must outlive them. Runs of spaces give
    // no empty fields.
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t start = line.find_first_not_of(' ', at);
        if (start == std::string_view::npos) break;
        const std::size_t end = line.find(' ', start);
        fields.push_back(line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        at = end == std::string_view::npos ? line.size() : end;
    }
    return fields;
}

// mountinfo escapes space, tab, newline and backslash as \ooo.
std::string Unescape(const std::string& field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // An escape needs three characters after the backslash, so "\040" ending a field still
        // decodes (octal 40 is 32, a space). A backslash without three octal digits is copied as
        // it stands.
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string octal = field.substr(i + 1, 3);
            if (octal.size() == 3 && octal.find_first_not_of("01234567") == std::string::npos) {
                out += char(std::stoi(octal, nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

}  // namespace

FileSystemKind FileSystemOfDescriptor(int fd) {
    struct statfs fs {};
    // A failed query counts as Local, so the caller cannot tell it from a local disk.
    if (fstatfs(fd, &fs) != 0) return FileSystemKind::Local;
    return KindOfMagic(int64_t(fs.f_type));
}

MountInfo MountOf(const std::string& hostPath) {
    MountInfo result;
    // The mount is the one whose device the file's st_dev names; among
    // several (bind mounts), the longest mount point that is a prefix of
    // the path.
    struct stat st {};
    if (stat(hostPath.c_str(), &st) != 0) return result;
    const std::string device = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    const std::string table = ReadTextFile("/proc/self/mountinfo");
    std::size_t best = 0;
    std::string_view rest(table);
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        // id parent major:minor root mount-point options [optional...] - type source super-options
        const std::vector<std::string_view> fields = Fields(line);
        // Six fixed fields come first, then any number of optional ones, so the dash has to be
        // searched for. With one optional field it is at 7, the type at 8, the source at 9 and the
        // options at 10.
        std::size_t dash = 6;
        while (dash < fields.size() && fields[dash] != "-") ++dash;
        if (dash + 2 >= fields.size()) continue;
        if (fields[2] != device) continue;
        const std::string type(fields[dash + 1]), source(fields[dash + 2]);
        std::string point = Unescape(std::string(fields[4]));
        // The added slash keeps "/mnt/a" from claiming "/mnt/ab/x". The root is tested apart
        // because "//" would match no ordinary path.
        const bool prefix = point == "/" || hostPath == point || hostPath.starts_with(point + "/");
        // On equal length the later line wins, as with a mount stacked on the same point.
        if (!prefix || point.size() < best) continue;
        best = point.size();
        result.found = true;
        result.type = type;
        result.source = Unescape(source);
        result.mountPoint = point;
        result.kind = KindOfType(type);
        result.options = dash + 3 < fields.size() ? std::string(fields[dash + 3]) : std::string();
    }
    // statfs knows the network kinds even where the table says nothing.
    struct statfs fs {};
    // This also runs when no line matched, so `kind` can name a network file system while `found`
    // is false.
    if (result.kind == FileSystemKind::Local && statfs(hostPath.c_str(), &fs) == 0)
        result.kind = KindOfMagic(int64_t(fs.f_type));
    return result;
}

int QueryWholeFileLock(const std::string& hostPath, bool write, bool& held) {
    held = false;
    // A write lock needs a descriptor open for writing, even to ask about it. O_NONBLOCK keeps the
    // open from hanging on a FIFO.
    const int fd = open(hostPath.c_str(), (write ? O_RDWR : O_RDONLY) | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno;
    // Zeroed start and length mean the whole file to its end, and F_OFD_GETLK demands a zero
    // l_pid.
    struct flock lock {};
    lock.l_type = write ? F_WRLCK : F_RDLCK;
    lock.l_whence = SEEK_SET;
    const int result = fcntl(fd, F_OFD_GETLK, &lock) == 0 ? 0 : errno;
    // The kernel overwrites l_type: F_UNLCK when nothing conflicts, else the type of the lock in
    // the way.
    held = result == 0 && lock.l_type != F_UNLCK;
    close(fd);
    return result;
}
