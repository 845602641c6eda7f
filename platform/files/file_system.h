// Which file system a file lies on, for the reads that must see another
// machine's writes: on a network file system (FUSE, NFS, SMB) the size
// and the pages a client holds can be older than what the server has.
#pragma once

#include <string>

enum class FileSystemKind { Local, Fuse, Nfs, Smb };

// From fstatfs: a file system that is not one of the network kinds is
// local (ext4, xfs, btrfs, tmpfs, overlay...).
FileSystemKind FileSystemOfDescriptor(int fd);
inline bool IsNetworkFileSystem(FileSystemKind kind) { return kind != FileSystemKind::Local; }

// The mount a host path lies on, as /proc/self/mountinfo gives it: its
// type ("ext4", "fuse.glusterfs", "nfs4", "cifs"), source ("srv:/vol")
// and mount point. Found false when the path or the table could not be
// read.
struct MountInfo {
    bool found = false;
    std::string type;
    std::string source;
    std::string mountPoint;
    std::string options;  // the file system's own (super) options: "rw,vers=4.2,..."
    FileSystemKind kind = FileSystemKind::Local;
};
MountInfo MountOf(const std::string& hostPath);

// Would the whole-file lock a run takes on the file (write: F_WRLCK, else
// F_RDLCK) be granted, asked with F_OFD_GETLK and never taken: 0 and
// `held` false when it would, 0 and `held` true when another program holds
// a conflicting lock this moment, or the errno of a file system that gives
// no such locks (ENOLCK, EOPNOTSUPP) or of a file that would not open.
int QueryWholeFileLock(const std::string& hostPath, bool write, bool& held);
