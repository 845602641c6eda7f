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
    FileSystemKind kind = FileSystemKind::Local;
};
MountInfo MountOf(const std::string& hostPath);
