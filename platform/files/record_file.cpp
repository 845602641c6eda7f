#include "platform/files/record_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/files/dos_path.h"
#include "platform/files/file_system.h"

namespace {

constexpr uint8_t ReadWriteAccess = 0x02;
constexpr uint8_t SharingMask = 0x70;
constexpr uint8_t DenyAll = 0x10, DenyWrite = 0x20, DenyRead = 0x30, DenyNone = 0x40;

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

bool SetSharingLock(int fd, short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = off_t(SharingLockBytes);
    lock.l_pid = 0;
    return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

bool LockForSharing(int fd, FileAccess access) {
    return SetSharingLock(fd, access == FileAccess::ReadOnly ? F_RDLCK : F_WRLCK);
}

// The errno a RecordFile reports for what is no regular file: EISDIR for a
// directory, as the system itself says, and EINVAL for a FIFO, a device or
// a socket (the sysop's lines say which with FileKindName).
int NotRegular(const struct stat& st) { return S_ISDIR(st.st_mode) ? EISDIR : EINVAL; }

// The kernel drops only whole pages and keeps a partial one at either end
// of the range, so the range starts at the page that holds `offset` and
// runs to the end of the file (length 0): the record's pages and every
// page after them, which another client may have appended to.
void DropCachedPagesFrom(int fd, off_t offset) {
    static const off_t page = off_t(sysconf(_SC_PAGESIZE));
    (void)posix_fadvise(fd, offset - offset % page, 0, POSIX_FADV_DONTNEED);
}

}  // namespace

uint8_t ShareMode(bool othersMayRead, bool othersMayWrite) {
    const uint8_t sharing = othersMayRead ? (othersMayWrite ? DenyNone : DenyWrite)
                                          : (othersMayWrite ? DenyRead : DenyAll);
    return uint8_t(sharing | ReadWriteAccess);
}

int RecordFile::Failed(int ioError, int err) {
    lastErrno_ = err;
    return ioError;
}

int RecordFile::Open(std::string_view dosPath, std::size_t recordSize, FileAccess access, uint8_t shareMode) {
    return OpenWaiting(dosPath, recordSize, access, LockWaitPolicy{}, shareMode);
}

int RecordFile::OpenWaiting(std::string_view dosPath, std::size_t recordSize, FileAccess access,
                            const LockWaitPolicy& wait, uint8_t shareMode) {
    if (IsOpen()) Close();
    lastErrno_ = 0;
    heldElsewhere_ = false;
    const auto host = HostPath(dosPath);
    if (!host) return Failed(IoError::FileNotFound, ENOENT);  // unmapped drive
    // Records live in regular files only. Anything else is refused before
    // it is opened: opening a FIFO waits for a writer for ever, and opening
    // a device may act on it (a serial port raises DTR).
    struct stat st {};
    if (stat(host->c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return Failed(IoError::AccessDenied, NotRegular(st));
    const int flags = access == FileAccess::ReadOnly ? O_RDONLY : O_RDWR;
    UniqueFd fd(::open(host->c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.IsOpen()) {
        const int err = errno;
        return Failed(OpenErrorNumber(err, *host), err);
    }
    // Replaced between the look and the open: the same check on what opened.
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return Failed(IoError::AccessDenied, NotRegular(st));
    (void)fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    const int err = NeedsLock(shareMode) ? WaitForSharingLock(fd.get(), access == FileAccess::ReadOnly, wait) : 0;
    if (err != 0) {
        heldElsewhere_ = err == EAGAIN || err == EACCES;
        return Failed(IoError::AccessDenied, err);  // the DOS sharing violation
    }
    network_ = IsNetworkFileSystem(FileSystemOfDescriptor(fd.get()));
    fd_ = std::move(fd);
    recordSize_ = recordSize == 0 ? 1 : recordSize;
    pos_ = 0;
    return IoError::None;
}

int RecordFile::Hold(UniqueFd fd, std::size_t recordSize) {
    if (IsOpen()) Close();
    lastErrno_ = 0;
    heldElsewhere_ = false;
    // A descriptor opened elsewhere (the node's drop file) reads past the
    // cache on a network file system like one opened here.
    network_ = IsNetworkFileSystem(FileSystemOfDescriptor(fd.get()));
    fd_ = std::move(fd);
    recordSize_ = recordSize == 0 ? 1 : recordSize;
    pos_ = 0;
    return IoError::None;
}

int RecordFile::Share(FileAccess access, uint8_t shareMode) {
    heldElsewhere_ = false;
    if (!IsOpen()) return Failed(IoError::NotOpen, EBADF);
    pos_ = 0;
    if (NeedsLock(shareMode) && !LockForSharing(fd_.get(), access)) {
        const int err = errno;
        heldElsewhere_ = err == EAGAIN || err == EACCES;
        return Failed(IoError::AccessDenied, err);
    }
    return Failed(IoError::None, 0);
}

void RecordFile::Unshare() {
    if (IsOpen()) (void)SetSharingLock(fd_.get(), F_UNLCK);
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
    if (network_) DropCachedPagesFrom(fd_.get(), start);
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

int64_t RecordFile::SizeBytes() {
    if (!IsOpen()) return Failed(-1, EBADF);
    struct statx sx {};
    if (statx(fd_.get(), "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_SIZE, &sx) != 0) return Failed(-1, errno);
    lastErrno_ = 0;
    return int64_t(sx.stx_size);
}

int64_t RecordFile::RecordCount() {
    const int64_t bytes = SizeBytes();
    return bytes < 0 ? -1 : bytes / int64_t(recordSize_ ? recordSize_ : 1);
}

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
