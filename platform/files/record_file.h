// Record files with DOS sharing modes, on open(2) and OFD locks.
// Results are the run time's I/O error numbers: 0 ok, 2 file not found,
// 3 path not found, 5 access denied (also a sharing conflict), 100 read
// short, 101 write failed, 103 file not open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace IoError {
inline constexpr int None = 0, FileNotFound = 2, PathNotFound = 3, AccessDenied = 5,
                     ReadShort = 100, WriteFailed = 101, NotOpen = 103;
}

// DOS open-mode byte: access in bits 0..2, sharing in bits 4..6.
void SetShareMode(bool othersMayRead, bool othersMayWrite);
void ResetShareMode();      // plain read/write, compatibility sharing (mode 2)
uint8_t CurrentShareMode();

class RecordFile {
public:
    RecordFile() = default;
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;
    RecordFile(RecordFile&& other) noexcept;
    RecordFile& operator=(RecordFile&& other) noexcept;
    ~RecordFile();

    // Opens an existing file for reading and writing under the current
    // share mode; never creates or truncates.
    int Open(std::string_view dosPath, std::size_t recordSize);
    bool IsOpen() const { return fd_ >= 0; }
    int Seek(int64_t record);                 // a negative record fails with 100 on read
    int Read(void* record);                   // one whole record or 100
    int Write(const void* record);            // one whole record or 101
    int64_t RecordCount() const;              // whole records in the file
    int64_t SizeBytes() const;
    int64_t Position() const { return pos_; } // in records
    int TruncateRecords(int64_t records);     // cut the file back (undo of an append)
    int Sync();                               // fdatasync
    int Close();
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    std::size_t recordSize_ = 0;
    int64_t pos_ = 0;
};

// An ordinary file matching the name (wildcards * and ?, case-blind)
// exists; a DOS name is cut to 79 characters, a host path is not.
bool FileExists(std::string_view dosName);
