// Record files with DOS sharing modes, on open(2) and OFD locks.
// Results are the run time's I/O error numbers: 0 ok, 2 file not found,
// 3 path not found, 5 access denied (also a sharing conflict), 100 read
// short, 101 write failed, 103 file not open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/files/io_errors.h"
#include "platform/files/lock_wait.h"
#include "platform/process/unique_fd.h"


// DOS open-mode byte: access in bits 0..2, sharing in bits 4..6. Each
// open and each Share names its own; plain read/write with compatibility
// sharing (mode 2) takes no lock.
uint8_t ShareMode(bool othersMayRead, bool othersMayWrite);
inline constexpr uint8_t CompatibilityShareMode = 0x02;

// The sharing locks cover the bytes a DOS file can have (and far more),
// never the whole file: what lies past them is left for locks that mean
// something else (the node's lock on its drop file, node_lock.h), which no
// sharing lock may meet.
inline constexpr int64_t SharingLockBytes = int64_t(1) << 39;

// What the program does with an open file. A file that is only read is
// opened read-only, so a BBS tree the door's user may read but not write
// still works; its deny-write sharing is then a shared lock.
enum class FileAccess { ReadOnly, ReadWrite };

class RecordFile {
public:
    RecordFile() = default;

    // Opens an existing file under the share mode given; never creates or
    // truncates.
    int Open(std::string_view dosPath, std::size_t recordSize, FileAccess access = FileAccess::ReadWrite,
             uint8_t shareMode = CompatibilityShareMode);
    // A file kept open for the whole run: an open description of its own,
    // read and write, with no sharing lock; Share takes the given mode's
    // lock for one read or write and Unshare gives it back. Locks past the
    // sharing range stay as they are.
    int Hold(UniqueFd fd, std::size_t recordSize);
    int Share(FileAccess access, uint8_t shareMode);
    void Unshare();
    // The same, but a file that another program holds under a conflicting
    // sharing mode is waited for (lock_wait.h) for as long as `wait` says;
    // given up, the open fails as a held file, HeldElsewhere() true.
    int OpenWaiting(std::string_view dosPath, std::size_t recordSize, FileAccess access,
                    const LockWaitPolicy& wait, uint8_t shareMode);
    bool IsOpen() const { return fd_.IsOpen(); }
    int Seek(int64_t record);                 // a negative record fails with 100 on read
    // One whole record or 100. On a network file system the pages that
    // hold it are dropped from the client's cache first, so the read sees
    // what the server has (another machine's write), not what this client
    // saw before the lock; a local disk reads as it always did.
    int Read(void* record);
    int Write(const void* record);            // one whole record or 101
    // The size as the file's server has it: statx with AT_STATX_FORCE_SYNC,
    // which a local disk answers as fstat does and a network file system
    // (FUSE, NFS, SMB) by asking its server, past the client's cached
    // attributes. Taken under the lock, it includes every other machine's
    // append that finished before the lock was granted.
    // -1 when the size could not be had (a server that stopped answering):
    // LastErrno says why.
    int64_t RecordCount();                    // whole records in the file
    int64_t SizeBytes();
    int64_t Position() const { return pos_; } // in records
    int TruncateBytes(int64_t bytes);         // the same to a size that need not be whole records
    int Sync();                               // fdatasync
    int Close();
    int fd() const { return fd_.get(); }
    bool OnNetworkFileSystem() const { return network_; }
    // Why the last operation failed: the errno of the system call (0 when
    // it succeeded), and whether an open was refused because another
    // program holds the file under a conflicting sharing mode.
    int LastErrno() const { return lastErrno_; }
    bool HeldElsewhere() const { return heldElsewhere_; }

private:
    int Failed(int ioError, int err);
    UniqueFd fd_;
    int lastErrno_ = 0;
    bool heldElsewhere_ = false;
    bool network_ = false;
    std::size_t recordSize_ = 0;
    int64_t pos_ = 0;
};
