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


// DOS open-mode byte: access in bits 0..2, sharing in bits 4..6.
void SetShareMode(bool othersMayRead, bool othersMayWrite);
void ResetShareMode();      // plain read/write, compatibility sharing (mode 2)
uint8_t CurrentShareMode();

// What the program does with an open file. A file that is only read is
// opened read-only, so a BBS tree the door's user may read but not write
// still works; its deny-write sharing is then a shared lock.
enum class FileAccess { ReadOnly, ReadWrite };

class RecordFile {
public:
    RecordFile() = default;

    // Opens an existing file under the current share mode; never creates
    // or truncates.
    int Open(std::string_view dosPath, std::size_t recordSize, FileAccess access = FileAccess::ReadWrite);
    // The same, but a file that another program holds under a conflicting
    // sharing mode is waited for (lock_wait.h) for as long as `wait` says;
    // given up, the open fails as a held file, HeldElsewhere() true.
    int OpenWaiting(std::string_view dosPath, std::size_t recordSize, FileAccess access,
                    const LockWaitPolicy& wait);
    bool IsOpen() const { return fd_.IsOpen(); }
    int Seek(int64_t record);                 // a negative record fails with 100 on read
    int Read(void* record);                   // one whole record or 100
    int Write(const void* record);            // one whole record or 101
    int64_t RecordCount() const;              // whole records in the file
    int64_t SizeBytes() const;
    int64_t Position() const { return pos_; } // in records
    int TruncateBytes(int64_t bytes);         // the same to a size that need not be whole records
    int Sync();                               // fdatasync
    int Close();
    int fd() const { return fd_.get(); }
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
    std::size_t recordSize_ = 0;
    int64_t pos_ = 0;
};
