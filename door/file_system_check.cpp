/*
 * Reports in one check line whether the locks on a set of shared files can be relied on. It finds
 * the mount of the files, asks for each file whether the lock would be granted, then looks at the
 * mount type and options for locks that stay on this machine. A missing lock service or local-only
 * locks fail, other network file systems give a warning with advice, and the rest pass.
 */
#include "door/file_system_check.h"

#include <cerrno>
#include <cstring>

#include "platform/files/file_system.h"
#include "session/session_check.h"

namespace {

constexpr const char* ReadmeSection = "README, \"Nodes on several machines\"";

// Compares whole options between commas, so "nobrl" does not match a longer word that contains it.
// An `option` ending in "=" matches whatever value follows.
bool HasOption(const std::string& options, std::string_view option) {
    std::string_view rest = options;
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        const std::string_view one = rest.substr(0, comma);
        if (one == option || (option.ends_with('=') && one.starts_with(option))) return true;
        // The last option has no comma after it. Without this break, npos + 1 would wrap to 0,
        // nothing would be removed and the loop would not end.
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return false;
}

std::string Describe(const MountInfo& mount) {
    if (!mount.found) return "a file system not found in /proc/self/mountinfo";
    return mount.type + " (" + mount.source + " on " + mount.mountPoint + ")";
}

// A mount whose locks never leave this machine: other machines' doors
// would not be held off, and messages would be written over.
std::string LocalOnlyLocks(const MountInfo& mount) {
    if (mount.type == "fuse.sshfs")
        return "sshfs gives no byte-range locks across machines. Fix: share the BBS tree over GlusterFS, NFS or "
               "SMB (" + std::string(ReadmeSection) + ")";
    // "local_lock=flock" is not refused: it keeps only flock locks local, while the door needs
    // fcntl byte ranges, which "all" and "posix" keep local.
    if (mount.kind == FileSystemKind::Nfs &&
        (HasOption(mount.options, "local_lock=all") || HasOption(mount.options, "local_lock=posix")))
        return "mounted with nolock (local_lock), so its locks stay on this machine. Fix: mount NFS version 4, or "
               "version 3 with the lock manager (rpc.statd running, no nolock)";
    if (mount.kind == FileSystemKind::Smb && HasOption(mount.options, "nobrl"))
        return "mounted with nobrl, so its byte-range locks stay on this machine. Fix: mount without nobrl";
    if (mount.kind == FileSystemKind::Smb && HasOption(mount.options, "cache=loose"))
        return "mounted with cache=loose, which reads cached data past the locks. Fix: mount with cache=strict "
               "(the default)";
    // Empty means that none of these cases matched, and the caller goes on to its normal result
    // line.
    return "";
}

std::string NetworkAdvice(const MountInfo& mount) {
    std::string what;
    switch (mount.kind) {
    case FileSystemKind::Fuse:
        what = mount.type == "fuse.glusterfs"
                   ? "the volume needs performance.stat-prefetch off and performance.quick-read off "
                     "(gluster volume set VOLUME OPTION off, or the option group db-workload)"
                   : "this FUSE file system must give byte-range locks across machines and sizes that a "
                     "forced stat asks the server for";
        break;
    case FileSystemKind::Nfs: what = "NFS version 4, or version 3 with the lock manager"; break;
    case FileSystemKind::Smb: what = "SMB mounted with byte-range locks (no nobrl) and cache=strict"; break;
    case FileSystemKind::Local: break;
    }
    return "a network file system: " + what +
           "; keep each node's drop file on its own machine's disk (-P), and know that a server that stops "
           "answering ends a save only after the file system's own timeout (" + ReadmeSection + ")";
}

}  // namespace

void CheckFileSystemOf(std::string_view subject, const std::vector<std::string>& hostFiles, bool write) {
    if (hostFiles.empty()) return;
    // The first file stands for all of them, so the files of one call must lie on the same mount
    // for the report to be true.
    const MountInfo mount = MountOf(hostFiles.front());
    const std::string where = Describe(mount);
    const std::string name(subject);
    const std::string lockName = write ? "the save's lock" : "the lock a run takes";
    std::string lockText;
    for (const std::string& file : hostFiles) {
        bool held = false;
        const int err = QueryWholeFileLock(file, write, held);
        // These errors mean that the file system or its lock service cannot give the lock at all,
        // which is different from a file that is missing or closed to us. The first such file
        // settles the result, and the others are not tried.
        if (err == ENOLCK || err == EOPNOTSUPP || err == ENOSYS || err == EINVAL) {
            ReportCheck(CheckLevel::Fail, name,
                        "on " + where + ": " + lockName + " on " + file + " cannot be taken (" + std::strerror(err) +
                            "). Fix: the door needs byte-range locks (fcntl): for NFS version 4, or version 3 "
                            "with the lock manager; for SMB no nobrl; sshfs has none (" + ReadmeSection + ")");
            return;
        }
        if (err != 0) return;  // the file's own check says why it cannot be opened
        // A conflict shows that locks do work here, so it only adds a remark. With several held
        // files the last one is named.
        if (held) lockText = "; " + file + " is held this moment by a door that is saving, which is fine";
    }
    // Comes after the lock query because a local-only lock is granted on this machine too; only
    // the mount's type and options show that other machines would not see it.
    if (const std::string localOnly = LocalOnlyLocks(mount); !localOnly.empty()) {
        ReportCheck(CheckLevel::Fail, name, "on " + where + ": " + localOnly);
        return;
    }
    const std::string granted = "on " + where + "; " + lockName + " would be granted" + lockText;
    // A granted lock on a network file system still gives a warning, since the query cannot test
    // the settings that the advice names.
    if (IsNetworkFileSystem(mount.kind)) ReportCheck(CheckLevel::Warn, name, granted + ". It is " + NetworkAdvice(mount));
    else ReportCheck(CheckLevel::Ok, name, granted);
}
