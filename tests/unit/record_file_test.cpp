// Record files: DOS sharing modes on OFD locks, the run time's I/O error
// numbers, and the directory search behind FileExists.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/process/program_exit.h"
#include "platform/files/file_search.h"
#include "platform/files/lock_wait.h"
#include "platform/files/record_file.h"
#include "tests/support/open_descriptors.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// In a child: a 4-byte file-size limit, then an 8-byte record written.
[[noreturn]] void WriteUnderFileSizeLimit(const std::string& path) {
    InstallSignalHandling();
    struct rlimit limit {};
    limit.rlim_cur = limit.rlim_max = 4;
    setrlimit(RLIMIT_FSIZE, &limit);
    RecordFile grow;
    int rc = grow.Open(path, 8);
    if (rc == 0) rc = grow.Write("ABCDEFGH");
    std::_Exit(rc == IoError::WriteFailed ? 0 : 1);
}

class RecordFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TOLLNOTE_DRIVE_C", temp.path().c_str(), 1);
        fs::create_directories(temp.path() + "/PCE/MSGBASE");
        Put("PCE/pcedoor.da1", "0123456789abcdefTAIL");
        Put("PCE/SHORT.DAT", "0123456789");
        Put("PCE/README", "r");
        Put("PCE/EXPRESS.CF1", "c");
    }
    void TearDown() override {
        unsetenv("TOLLNOTE_DRIVE_C");
    }
    void Put(const std::string& relative, const std::string& bytes) {
        std::ofstream(temp.path() + "/" + relative, std::ios::binary) << bytes;
    }
    std::string Get(const std::string& relative) {
        std::ifstream in(temp.path() + "/" + relative, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    TempDir temp;
};

TEST_F(RecordFileTest, DenyWriteRefusesASecondOpenerEvenInThisProcess) {
    const uint8_t denyWrite = ShareMode(true, false);
    RecordFile first, second;
    ASSERT_EQ(first.Open("C:\\PCE\\PCEDOOR.DA1", 8, FileAccess::ReadWrite, denyWrite), IoError::None);
    const int descriptors = OpenDescriptorCount();
    EXPECT_EQ(second.Open("C:\\PCE\\PCEDOOR.DA1", 8, FileAccess::ReadWrite, denyWrite), IoError::AccessDenied);
    EXPECT_FALSE(second.IsOpen());
    EXPECT_EQ(OpenDescriptorCount(), descriptors) << "the refused open left its descriptor open";
    // A plain reader that takes no lock still reads.
    EXPECT_EQ(Get("PCE/pcedoor.da1"), "0123456789abcdefTAIL");
    // Deny none takes no lock, so it is not refused either.
    EXPECT_EQ(second.Open("C:\\PCE\\PCEDOOR.DA1", 8, FileAccess::ReadWrite, ShareMode(true, true)), IoError::None);
    second.Close();
    // Once the holder closes, a deny-write open succeeds again.
    EXPECT_EQ(second.Open("C:\\PCE\\PCEDOOR.DA1", 8, FileAccess::ReadWrite, denyWrite), IoError::AccessDenied);
    EXPECT_EQ(first.Close(), IoError::None);
    EXPECT_EQ(second.Open("C:\\PCE\\PCEDOOR.DA1", 8, FileAccess::ReadWrite, denyWrite), IoError::None);
}

// A file only read takes a read lock under deny-write: readers share it,
// and a writer's open is refused while it is held. Why an open failed is
// kept: the errno, and whether another holder refused it.
TEST_F(RecordFileTest, ReadOnlyDenyWriteIsASharedLock) {
    const uint8_t denyWrite = ShareMode(true, false);
    RecordFile reader, secondReader, writer;
    ASSERT_EQ(reader.Open("C:\\PCE\\EXPRESS.CF1", 1, FileAccess::ReadOnly, denyWrite), IoError::None);
    EXPECT_EQ(secondReader.Open("C:\\PCE\\EXPRESS.CF1", 1, FileAccess::ReadOnly, denyWrite), IoError::None);
    EXPECT_EQ(writer.Open("C:\\PCE\\EXPRESS.CF1", 1, FileAccess::ReadWrite, denyWrite), IoError::AccessDenied);
    EXPECT_TRUE(writer.HeldElsewhere());
    char byte = 0;
    EXPECT_EQ(reader.Read(&byte), IoError::None);
    EXPECT_EQ(byte, 'c');
    EXPECT_EQ(reader.Write(&byte), IoError::WriteFailed);  // opened read-only
    EXPECT_EQ(reader.LastErrno(), EBADF);
    reader.Close();
    secondReader.Close();
    EXPECT_EQ(writer.Open("C:\\PCE\\EXPRESS.CF1", 1, FileAccess::ReadWrite, denyWrite), IoError::None);
    // A writer holding it refuses a reader in turn.
    EXPECT_EQ(reader.Open("C:\\PCE\\EXPRESS.CF1", 1, FileAccess::ReadOnly, denyWrite), IoError::AccessDenied);
    EXPECT_TRUE(reader.HeldElsewhere());

    RecordFile missing;
    EXPECT_EQ(missing.Open("C:\\PCE\\MISSING.DAT", 1, FileAccess::ReadOnly, denyWrite), IoError::FileNotFound);
    EXPECT_EQ(missing.LastErrno(), ENOENT);
    EXPECT_FALSE(missing.HeldElsewhere());
}

// An open that waits for a held file: the blocked lock is woken regularly
// to ask whether to go on (here the holder lets go on the third asking, or
// the waiter gives up on the second), and leaves no timer signal behind to
// interrupt a later call.
struct WaitScript {
    RecordFile* holder;
    int askings = 0;
    int releaseAt = 0;  // let the holder go at this asking
    int giveUpAt = 0;   // or give up here
};

bool AskScript(void* context) {
    auto& script = *static_cast<WaitScript*>(context);
    ++script.askings;
    if (script.askings == script.releaseAt) script.holder->Close();
    return script.askings != script.giveUpAt;
}

bool TickSignalPending() {
    sigset_t pending;
    sigpending(&pending);
    return sigismember(&pending, SIGRTMIN + 1) == 1;
}

TEST_F(RecordFileTest, AWaitingOpenTakesTheFileWhenItsHolderLetsGo) {
    const uint8_t denyWrite = ShareMode(true, false);
    for (const bool readOnly : {false, true}) {
        SCOPED_TRACE(readOnly ? "shared lock" : "write lock");
        const FileAccess access = readOnly ? FileAccess::ReadOnly : FileAccess::ReadWrite;
        RecordFile holder, waiter;
        ASSERT_EQ(holder.Open("C:\\PCE\\PCEDOOR.DA1", 8, FileAccess::ReadWrite, denyWrite), IoError::None);
        WaitScript script{&holder};
        script.releaseAt = 3;
        EXPECT_EQ(waiter.OpenWaiting("C:\\PCE\\PCEDOOR.DA1", 8, access, LockWaitPolicy{AskScript, &script}, denyWrite),
                  IoError::None);
        EXPECT_EQ(script.askings, 3);
        EXPECT_FALSE(TickSignalPending());

        const int descriptors = OpenDescriptorCount();
        WaitScript refused{&waiter};
        refused.giveUpAt = 2;
        RecordFile late;  // a writer, which the waiter's lock refuses either way
        EXPECT_EQ(late.OpenWaiting("C:\\PCE\\PCEDOOR.DA1", 8, FileAccess::ReadWrite,
                                   LockWaitPolicy{AskScript, &refused}, denyWrite),
                  IoError::AccessDenied);
        EXPECT_TRUE(late.HeldElsewhere());
        EXPECT_EQ(refused.askings, 2);
        EXPECT_EQ(OpenDescriptorCount(), descriptors) << "the refused open left its descriptor open";
        EXPECT_FALSE(TickSignalPending());
    }
    // The back-off that FUSE, NFS and SMB get ends the same ways.
    for (const bool release : {true, false}) {
        SCOPED_TRACE(release ? "back-off, let go" : "back-off, given up");
        RecordFile holder;
        ASSERT_EQ(holder.Open("C:\\PCE\\PCEDOOR.DA1", 8, FileAccess::ReadWrite, denyWrite), IoError::None);
        UniqueFd fd(open((temp.path() + "/PCE/pcedoor.da1").c_str(), O_RDWR));
        WaitScript script{&holder};
        (release ? script.releaseAt : script.giveUpAt) = 3;
        EXPECT_EQ(WaitForSharingLock(fd.get(), false, LockWaitPolicy{AskScript, &script}, LockWaitKind::BackOff),
                  release ? 0 : EAGAIN);
        EXPECT_EQ(script.askings, 3);
    }
    // A local disk lets a blocked lock end on a signal.
    UniqueFd dir(open(temp.path().c_str(), O_RDONLY | O_DIRECTORY));
    EXPECT_EQ(LockWaitKindFor(dir.get()), LockWaitKind::Blocking);
}

TEST_F(RecordFileTest, ShareModeBytes) {
    const struct { bool read, write; uint8_t mode; } cases[] = {
        {.read = true, .write = true, .mode = 0x42},
        {.read = true, .write = false, .mode = 0x22},
        {.read = false, .write = true, .mode = 0x32},
        {.read = false, .write = false, .mode = 0x12},
    };
    for (const auto& c : cases) EXPECT_EQ(ShareMode(c.read, c.write), c.mode);
    EXPECT_EQ(CompatibilityShareMode, 0x02);
}

TEST_F(RecordFileTest, OpenFailuresCarryDosErrorNumbers) {
    const struct { const char* path; int rc; } cases[] = {
        {"C:\\PCE\\MISSING.DAT", IoError::FileNotFound},
        {"C:\\NODIR\\MISSING.DAT", IoError::PathNotFound},
        {"C:\\PCE\\README\\X", IoError::PathNotFound},  // a file used as a directory
        {"Q:\\PCE\\PCEDOOR.DA1", IoError::FileNotFound},  // unmapped drive
        {"C:\\PCE\\MSGBASE", IoError::AccessDenied},      // a directory
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        RecordFile f;
        const int descriptors = OpenDescriptorCount();
        EXPECT_EQ(f.Open(c.path, 8), c.rc);
        EXPECT_FALSE(f.IsOpen());
        EXPECT_EQ(OpenDescriptorCount(), descriptors) << "a refused open leaves no descriptor open";
    }
}

TEST_F(RecordFileTest, WholeRecordsOnlyAndTheTailStays) {
    RecordFile f;
    ASSERT_EQ(f.Open("c:\\pce\\pcedoor.da1", 8), IoError::None);
    EXPECT_EQ(f.RecordCount(), 2);
    char record[8];
    ASSERT_EQ(f.Read(record), IoError::None);
    EXPECT_EQ(std::string(record, 8), "01234567");
    ASSERT_EQ(f.Seek(0), IoError::None);
    ASSERT_EQ(f.Write("ABCDEFGH"), IoError::None);
    ASSERT_EQ(f.Seek(2), IoError::None);
    EXPECT_EQ(f.Read(record), IoError::ReadShort);  // only "TAIL" is left
    ASSERT_EQ(f.Seek(-1), IoError::None);
    EXPECT_EQ(f.Read(record), IoError::ReadShort);
    EXPECT_EQ(f.Close(), IoError::None);
    EXPECT_EQ(Get("PCE/pcedoor.da1"), "ABCDEFGH89abcdefTAIL");

    RecordFile shortFile;
    ASSERT_EQ(shortFile.Open("C:\\PCE\\SHORT.DAT", 16), IoError::None);
    char big[16];
    EXPECT_EQ(shortFile.Read(big), IoError::ReadShort);
}

TEST_F(RecordFileTest, OperationsOnAClosedFileAre103) {
    RecordFile f;
    char record[8] = {};
    EXPECT_EQ(f.Read(record), IoError::NotOpen);
    EXPECT_EQ(f.Write(record), IoError::NotOpen);
    EXPECT_EQ(f.Seek(0), IoError::NotOpen);
    EXPECT_EQ(f.Close(), IoError::NotOpen);
}

TEST_F(RecordFileTest, FileSizeLimitIsAWriteFailure) {
    // A file-size limit from whoever started the program: with SIGXFSZ
    // ignored the write fails instead of killing the process.
    const std::string path = temp.path() + "/PCE/GROW.DAT";
    Put("PCE/GROW.DAT", "");
    EXPECT_EXIT(WriteUnderFileSizeLimit(path), ::testing::ExitedWithCode(0), "");
}

// Records are kept in regular files only. A FIFO, a device or a directory
// in a record file's place is refused at once: a FIFO's open would wait
// for a writer for ever, and a device's open may act on it.
TEST_F(RecordFileTest, WhatIsNoRegularFileIsRefusedWithoutWaiting) {
    const std::string fifo = temp.path() + "/PCE/CONFER.CFG";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const struct {
        std::string path;
        int errnoSeen;
    } cases[] = {{"C:\\PCE\\CONFER.CFG", EINVAL}, {"/dev/full", EINVAL}, {"/dev/null", EINVAL}, {"C:\\PCE\\MSGBASE", EISDIR}};
    for (const FileAccess access : {FileAccess::ReadOnly, FileAccess::ReadWrite})
        for (const auto& c : cases) {
            SCOPED_TRACE(c.path);
            const int before = OpenDescriptorCount();
            RecordFile file;
            EXPECT_EQ(file.Open(c.path, 8, access), IoError::AccessDenied);
            EXPECT_EQ(file.LastErrno(), c.errnoSeen);
            EXPECT_FALSE(file.IsOpen());
            EXPECT_EQ(OpenDescriptorCount(), before);
        }
}

TEST_F(RecordFileTest, FileExistsFindsOrdinaryFilesCaseBlind) {
    const std::string longName(76, 'A');
    Put("PCE/../" + longName, "x");
    const struct { std::string name; bool exists; } cases[] = {
        {"C:\\PCE\\PCEDOOR.DA1", true},   // stored as pcedoor.da1
        {"C:\\pce\\express.cf1", true},
        {"C:\\PCE\\PCEDOOR.DA2", false},
        {"C:\\PCE\\MSGBASE", false},      // directories do not count
        {"C:\\PCE\\MSG*", false},         // ... not even through a wildcard
        {"C:\\PCE\\*.DA?", true},
        {"C:\\PCE\\PCEDOOR.D?1", true},
        {"C:\\PCE\\*.XYZ", false},
        {"C:\\PCE\\README.*", true},      // DOS: NAME.* finds NAME without extension
        {"C:\\PCE\\*", true},
        {"C:\\NODIR\\*", false},
        {"Q:\\PCE\\PCEDOOR.DA1", false},  // unmapped drive
        {"C:\\PCE\\", false},
        {"", false},
        {"C:\\" + longName + "TOOLONG", true},  // cut to 79 characters
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FileExists(c.name), c.exists);
    }
}

}  // namespace
