// The node's lock on its drop file beside the sharing locks on the same
// file: who meets whom, and how the holder is found.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/files/node_lock.h"
#include "platform/files/record_file.h"
#include "tests/support/temp_dir.h"

namespace {

class NodeLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = temp.path() + "/PCEDOOR.DA1";
        std::ofstream(path, std::ios::binary) << std::string(1704, 'x');
        setenv("TOLLNOTE_DRIVE_C", temp.path().c_str(), 1);
    }
    void TearDown() override {
        unsetenv("TOLLNOTE_DRIVE_C");
    }
    int OpenFile(int flags = O_RDWR) { return open(path.c_str(), flags | O_CLOEXEC); }
    TempDir temp;
    std::string path;
};

TEST_F(NodeLockTest, OneHolderAtATimeAndSharingLocksNeverMeetIt) {
    const UniqueFd first(OpenFile()), second(OpenFile()), reader(OpenFile(O_RDONLY));
    int err = 0;
    ASSERT_EQ(TakeNodeLock(first.get(), err), NodeLock::Taken);
    EXPECT_EQ(TakeNodeLock(first.get(), err), NodeLock::Taken) << "the holder's own description takes it again";
    EXPECT_EQ(TakeNodeLock(second.get(), err), NodeLock::Busy);
    EXPECT_TRUE(NodeLockHeldElsewhere(reader.get())) << "a reader's descriptor sees it";
    EXPECT_FALSE(NodeLockHeldElsewhere(first.get()));

    // The records' deny-write, from any description, passes beside it both ways.
    const uint8_t denyWrite = ShareMode(true, false);
    RecordFile records;
    ASSERT_EQ(records.Open("C:\\PCEDOOR.DA1", 1704, FileAccess::ReadWrite, denyWrite), IoError::None);
    RecordFile held;
    ASSERT_EQ(held.Hold(UniqueFd(OpenFile()), 1704), IoError::None);
    EXPECT_EQ(held.Share(FileAccess::ReadWrite, denyWrite), IoError::AccessDenied) << "two sharing locks still meet";
    EXPECT_TRUE(held.HeldElsewhere());
    records.Close();
    EXPECT_EQ(held.Share(FileAccess::ReadWrite, denyWrite), IoError::None);
    EXPECT_EQ(TakeNodeLock(second.get(), err), NodeLock::Busy);
    held.Unshare();
}

TEST_F(NodeLockTest, AWholeFileLockIsInTheWayButNotABusyNode) {
    const UniqueFd other(OpenFile()), door(OpenFile());
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    ASSERT_EQ(fcntl(other.get(), F_OFD_SETLK, &whole), 0);
    int err = 0;
    EXPECT_EQ(TakeNodeLock(door.get(), err), NodeLock::Covered);
    EXPECT_FALSE(NodeLockHeldElsewhere(door.get()));
    whole.l_type = F_UNLCK;
    ASSERT_EQ(fcntl(other.get(), F_OFD_SETLK, &whole), 0);
    EXPECT_EQ(TakeNodeLock(door.get(), err), NodeLock::Taken);
}

TEST_F(NodeLockTest, ReadOnlyDescriptorCannotTakeIt) {
    const UniqueFd reader(OpenFile(O_RDONLY));
    int err = 0;
    EXPECT_EQ(TakeNodeLock(reader.get(), err), NodeLock::Failed);
    EXPECT_EQ(err, EBADF);
}

// A child that takes the node's lock on a file and keeps it until killed.
pid_t StartLocker(const std::string& file) {
    int ready[2];
    if (pipe(ready) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
        const int fd = open(file.c_str(), O_RDWR | O_CLOEXEC);
        int err = 0;
        const char ok = TakeNodeLock(fd, err) == NodeLock::Taken ? 'y' : 'n';
        (void)!write(ready[1], &ok, 1);
        pause();
        _exit(0);
    }
    close(ready[1]);
    char ok = 0;
    const bool said = read(ready[0], &ok, 1) == 1;
    close(ready[0]);
    if (said && ok == 'y') return child;
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return -1;
}

// The lock carries no process number; the holder is the process whose
// descriptor holds it, and the lock goes with its last descriptor. The
// holder of another node's drop file is not named; one that opened the
// file by another name is.
TEST_F(NodeLockTest, HolderFoundThroughItsDescriptorAndGoneWithIt) {
    const std::string otherNode = temp.path() + "/PCEDOOR.DA2";
    std::ofstream(otherNode, std::ios::binary) << std::string(1704, 'x');
    const pid_t other = StartLocker(otherNode);
    const pid_t child = StartLocker(path);
    ASSERT_GT(other, 0);
    ASSERT_GT(child, 0);
    const UniqueFd mine(OpenFile(O_RDONLY));
    const std::string holders = NodeLockHolders(mine.get());
    EXPECT_EQ(holders.rfind("process " + std::to_string(child) + " (", 0), 0u) << holders;
    EXPECT_EQ(holders.find(','), std::string::npos) << "one holder: " << holders;
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_FALSE(NodeLockHeldElsewhere(mine.get()));
    EXPECT_EQ(NodeLockHolders(mine.get()), "");

    // A holder that opened the file by another name is found too.
    const std::string otherName = temp.path() + "/NODE1.LNK";
    ASSERT_EQ(link(path.c_str(), otherName.c_str()), 0);
    const pid_t byLink = StartLocker(otherName);
    ASSERT_GT(byLink, 0);
    EXPECT_EQ(NodeLockHolders(mine.get()), "process " + std::to_string(byLink) + " (unit_tests)");
    kill(byLink, SIGKILL);
    waitpid(byLink, nullptr, 0);
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
}

}  // namespace
