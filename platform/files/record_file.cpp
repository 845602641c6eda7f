#include "platform/files/record_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/files/dos_path.h"

namespace {

constexpr uint8_t ReadWriteAccess = 0x02;
constexpr uint8_t SharingMask = 0x70;
constexpr uint8_t DenyAll = 0x10, DenyWrite = 0x20, DenyRead = 0x30, DenyNone = 0x40;

uint8_t shareMode = ReadWriteAccess;  // compatibility sharing until told otherwise

bool DirectoryOf(const std::string& hostPath) {
    const auto slash = hostPath.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : hostPath.substr(0, slash);
    struct stat st {};
    return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int OpenErrorNumber(int err, const std::string& hostPath) {
    switch (err) {
    case ENOENT: return DirectoryOf(hostPath) ? IoError::FileNotFound : IoError::PathNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return IoError::PathNotFound;
    default: return IoError::AccessDenied;
    }
}

// Deny write (and the stricter modes, which Linux cannot tell apart) is a
// lock on the open file description: it conflicts with another such lock
// in this process or any other, while readers that take no lock still
// read. A file opened for reading and writing takes a write lock; one
// opened only for reading takes a read lock, which refuses a writer's lock
// and lets every other reader's lock in. Deny none and compatibility take
// no lock.
bool NeedsLock(uint8_t mode) {
    const uint8_t sharing = mode & SharingMask;
    return sharing == DenyAll || sharing == DenyWrite || sharing == DenyRead;
}

}  // namespace

void SetShareMode(bool othersMayRead, bool othersMayWrite) {
    const uint8_t sharing = othersMayRead ? (othersMayWrite ? DenyNone : DenyWrite)
                                          : (othersMayWrite ? DenyRead : DenyAll);
    shareMode = uint8_t(sharing | ReadWriteAccess);
}

void ResetShareMode() { shareMode = ReadWriteAccess; }
uint8_t CurrentShareMode() { return shareMode; }

int RecordFile::Failed(int ioError, int err) {
    lastErrno_ = err;
    return ioError;
}

int RecordFile::Open(std::string_view dosPath, std::size_t recordSize, FileAccess access) {
    return OpenWaiting(dosPath, recordSize, access, LockWaitPolicy{});
}

int RecordFile::OpenWaiting(std::string_view dosPath, std::size_t recordSize, FileAccess access,
                            const LockWaitPolicy& wait) {
    if (IsOpen()) Close();
    lastErrno_ = 0;
    heldElsewhere_ = false;
    const auto host = HostPath(dosPath);
    if (!host) return Failed(IoError::FileNotFound, ENOENT);  // unmapped drive
    const int flags = access == FileAccess::ReadOnly ? O_RDONLY : O_RDWR;
    UniqueFd fd(::open(host->c_str(), flags | O_CLOEXEC | O_NOCTTY));
    if (!fd.IsOpen()) {
        const int err = errno;
        return Failed(OpenErrorNumber(err, *host), err);
    }
    struct stat st {};
    if (fstat(fd.get(), &st) != 0 || S_ISDIR(st.st_mode)) return Failed(IoError::AccessDenied, EISDIR);
    const int err = NeedsLock(shareMode) ? WaitForWholeFileLock(fd.get(), access == FileAccess::ReadOnly, wait) : 0;
    if (err != 0) {
        heldElsewhere_ = err == EAGAIN || err == EACCES;
        return Failed(IoError::AccessDenied, err);  // the DOS sharing violation
    }
    fd_ = std::move(fd);
    recordSize_ = recordSize == 0 ? 1 : recordSize;
    pos_ = 0;
    return IoError::None;
}

int RecordFile::Seek(int64_t record) {
    if (!IsOpen()) return IoError::NotOpen;
    pos_ = record;
    return IoError::None;
}

int RecordFile::Read(void* record) {
    if (!IsOpen()) return Failed(IoError::NotOpen, EBADF);
    if (pos_ < 0) return Failed(IoError::ReadShort, EINVAL);
    auto* out = static_cast<uint8_t*>(record);
    const off_t start = off_t(pos_) * off_t(recordSize_);
    std::size_t done = 0;
    while (done < recordSize_) {
        const ssize_t n = pread(fd_.get(), out + done, recordSize_ - done, start + off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Failed(IoError::ReadShort, errno);
        if (n == 0) return Failed(IoError::ReadShort, 0);  // end of file inside the record
        done += std::size_t(n);
    }
    ++pos_;
    return Failed(IoError::None, 0);
}

int RecordFile::Write(const void* record) {
    if (!IsOpen()) return Failed(IoError::NotOpen, EBADF);
    if (pos_ < 0) return Failed(IoError::WriteFailed, EINVAL);
    const auto* in = static_cast<const uint8_t*>(record);
    const off_t start = off_t(pos_) * off_t(recordSize_);
    std::size_t done = 0;
    while (done < recordSize_) {
        const ssize_t n = pwrite(fd_.get(), in + done, recordSize_ - done, start + off_t(done));
        if (n < 0 && errno == EINTR) continue;
        // ENOSPC, EFBIG (file-size limit), EIO; a partial write came first
        // when the write straddled the limit.
        if (n < 0) return Failed(IoError::WriteFailed, errno);
        if (n == 0) return Failed(IoError::WriteFailed, ENOSPC);
        done += std::size_t(n);
    }
    ++pos_;
    return Failed(IoError::None, 0);
}

int64_t RecordFile::SizeBytes() const {
    struct stat st {};
    if (!IsOpen() || fstat(fd_.get(), &st) != 0) return 0;
    return int64_t(st.st_size);
}

int64_t RecordFile::RecordCount() const { return SizeBytes() / int64_t(recordSize_ ? recordSize_ : 1); }

int RecordFile::TruncateBytes(int64_t bytes) {
    if (!IsOpen()) return Failed(IoError::NotOpen, EBADF);
    if (bytes < 0) return Failed(IoError::WriteFailed, EINVAL);
    if (ftruncate(fd_.get(), off_t(bytes)) != 0) return Failed(IoError::WriteFailed, errno);
    const int64_t records = bytes / int64_t(recordSize_);
    if (pos_ > records) pos_ = records;
    return Failed(IoError::None, 0);
}

int RecordFile::Sync() {
    if (!IsOpen()) return Failed(IoError::NotOpen, EBADF);
    return fdatasync(fd_.get()) == 0 ? Failed(IoError::None, 0) : Failed(IoError::WriteFailed, errno);
}

int RecordFile::Close() {
    if (!IsOpen()) return Failed(IoError::NotOpen, EBADF);
    // The lock goes with the open file description. A failed close can
    // report a write the kernel could not complete.
    return fd_.Close() == 0 ? Failed(IoError::None, 0) : Failed(IoError::WriteFailed, errno);
}
