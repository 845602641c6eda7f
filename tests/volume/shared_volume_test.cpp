// Nodes on two machines sharing one BBS tree on a real GlusterFS volume
// (two FUSE client mounts of one volume on loopback, each with its own
// caches). One volume serves every case of this program: it takes seconds
// to bring up, so it is started once, before the first case.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "door/message_base_check.h"
#include "tests/e2e/door_fixture.h"
#include "tests/support/gluster_volume.h"
#include "tests/support/shared_bbs.h"
#include "tests/support/syscall_trace.h"
#include "tests/support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

// Low, so that a stopped brick fails the clients' calls within seconds.
constexpr int PingTimeoutSeconds = 5;

// The volume options the README asks of a GlusterFS volume that holds a
// BBS tree.
const std::vector<std::pair<std::string, std::string>> ReadmeOptions = {
    {"performance.stat-prefetch", "off"},
    {"performance.quick-read", "off"},
};

GlusterVolume* volume = nullptr;
std::string unavailable;

class VolumeEnvironment : public testing::Environment {
public:
    void SetUp() override {
        unavailable = GlusterVolume::Missing();
        if (!unavailable.empty()) return;
        volume = new GlusterVolume;
        if (!volume->Start(PingTimeoutSeconds)) {
            unavailable = "the GlusterFS volume did not come up: " + volume->why();
            return;
        }
        for (const auto& [key, value] : ReadmeOptions)
            if (!volume->SetOption(key, value)) unavailable = "volume set " + key + " " + value + " failed";
    }
    void TearDown() override {
        delete volume;
        volume = nullptr;
    }
};

const auto* const environment = testing::AddGlobalTestEnvironment(new VolumeEnvironment);

// CI has root, /dev/fuse and the packages: there a skip is a failure.
#define NEED_VOLUME()                                                                           \
    do {                                                                                        \
        if (unavailable.empty()) break;                                                         \
        const char* need = std::getenv("TOLLNOTE_TESTS_NEED_GLUSTERFS");                        \
        if (need && *need == '1') FAIL() << unavailable;                                        \
        GTEST_SKIP() << unavailable;                                                            \
    } while (0)

std::string Report(const PostsOutcome& o) {
    return std::to_string(o.stored) + " of " + std::to_string(o.told) + " told Saved! are stored whole, " +
           std::to_string(o.charged) + " charged once, " + std::to_string(o.refused) + " refused\n" + o.notes;
}

// The posting cases: every message a caller was told was saved is stored
// whole, on its own lines, and charged once.
struct PostingCase {
    const char* name;
    PostsOutcome (*run)(const SharedBbs&);
};

// Printed by its name, not as raw bytes with a pointer in them.
void PrintTo(const PostingCase& c, std::ostream* os) { *os << c.name; }

class SharedVolumePosts : public testing::TestWithParam<PostingCase> {};

TEST_P(SharedVolumePosts, EveryToldMessageIsStoredOnceAndCharged) {
    NEED_VOLUME();
    const SharedBbs bbs(SharedRoots::Of(*volume), std::string("posts-") + GetParam().name);
    const PostsOutcome o = GetParam().run(bbs);
    std::printf("%s: %s", GetParam().name, Report(o).c_str());
    EXPECT_TRUE(o.baseWhole) << Report(o);
    EXPECT_EQ(o.refused, 0) << Report(o);
    EXPECT_EQ(o.stored, o.told) << Report(o);
    EXPECT_EQ(o.charged, o.told) << Report(o);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SharedVolumePosts,
    testing::Values(PostingCase{"NineNodesOverTwoMachines", [](const SharedBbs& b) { return NineNodesAtOnce(b, 3); }},
                    PostingCase{"MachinesInTurn", [](const SharedBbs& b) { return PostsInTurn(b, 12); }}),
    [](const testing::TestParamInfo<PostingCase>& param) { return std::string(param.param.name); });

// The drop file in the home directory on the volume: the BBS on machine B
// writes a fresh record for the next call; the door on machine A, which
// read and wrote the same file a moment ago, reads the new record (not its
// client's cached pages) and writes the charge back over it.
TEST(SharedVolume, DropFileOnTheVolumeIsReadFreshAndWrittenBack) {
    NEED_VOLUME();
    const SharedBbs bbs(SharedRoots::Of(*volume), "drop-on-volume");
    for (int call = 0; call < 4; ++call) {
        DropRecord drop = SampleDropRecord();
        drop.UserName.assign("Caller " + std::to_string(call));
        drop.UploadBytes.set(2000000 + call * 1000000);
        bbs.WriteDrop('B', 1, drop, true);
        PostRun run = StartPost(bbs, 'A', 1, true);
        ASSERT_TRUE(TypeToMenu(*run.line, "Drop" + std::to_string(call), {"a line"})) << run.door->LocalOutput();
        run.line->Send("S");
        ASSERT_EQ(run.door->Wait(60000), 0) << run.door->LocalOutput();
        const DropRecord after = bbs.ReadDrop('A', 1, true);
        EXPECT_EQ(after.UserName.str(), "Caller " + std::to_string(call));
        EXPECT_EQ(after.UploadBytes.get(), 2000000 + call * 1000000 - 250000) << "call " << call;
        EXPECT_EQ(after.PostedFlag, 1);
    }
}

// One node whose drop file lies on the volume, started on both machines:
// the node's lock holds across the two clients. The second door ends with
// 84 and changes nothing; the first posts and is charged once.
TEST(SharedVolume, ANodeRunsOneDoorAcrossBothMachines) {
    NEED_VOLUME();
    const SharedBbs bbs(SharedRoots::Of(*volume), "node-lock");
    DropRecord drop = SampleDropRecord();
    drop.UploadBytes.set(2000000);
    bbs.WriteDrop('A', 1, drop, true);
    PostRun first = StartPost(bbs, 'A', 1, true);
    ASSERT_TRUE(first.line->WaitFor(door_test::SubjectPrompt(), 30000)) << first.door->LocalOutput();
    const DropRecord before = bbs.ReadDrop('A', 1, true);
    PostRun second = StartPost(bbs, 'B', 1, true);
    EXPECT_EQ(second.door->Wait(30000), 84) << second.door->LocalOutput();
    const DropRecord after = bbs.ReadDrop('A', 1, true);
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0) << "the busy door changed the drop file";
    ASSERT_TRUE(TypeToMenu(*first.line, "One door", {"a line"})) << first.door->LocalOutput();
    first.line->Send("S");
    ASSERT_EQ(first.door->Wait(60000), 0) << first.door->LocalOutput();
    EXPECT_EQ(bbs.ReadDrop('A', 1, true).UploadBytes.get(), 2000000 - 250000);
}

// Whether some process has `path` open (the door under strace is a
// grandchild of the test).
bool SomeProcessHolds(const std::string& path) {
    std::error_code ec;
    for (const auto& proc : std::filesystem::directory_iterator("/proc", ec)) {
        std::error_code inner;
        for (const auto& fd : std::filesystem::directory_iterator(proc.path() / "fd", inner)) {
            std::error_code link;
            if (std::filesystem::read_symlink(fd.path(), link).string() == path) return true;
        }
    }
    return false;
}

// The file server stops answering in the middle of a save (its brick
// stopped with SIGSTOP): the door's calls block until the client gives up
// after network.ping-timeout, the door ends with a file error and tells
// the sysop what is on disk, never "Saved!". Once the brick is back
// (resumed, or killed and started again) the base is whole and takes the
// next post.
struct BrickStopCase {
    const char* name;
    bool whileWriting = false;  // stopped once the door holds the base, in its writes
    bool kill = false;          // then killed and started again instead of resumed
};

void PrintTo(const BrickStopCase& c, std::ostream* os) { *os << c.name; }

class SharedVolumeBrickStop : public testing::TestWithParam<BrickStopCase> {};

TEST_P(SharedVolumeBrickStop, TheDoorEndsAndTheBaseStaysWhole) {
    NEED_VOLUME();
    const BrickStopCase& c = GetParam();
    const SharedBbs bbs(SharedRoots::Of(*volume), std::string("brick-") + c.name);
    DropRecord drop = SampleDropRecord();
    bbs.WriteDrop('A', 1, drop);
    // One post first, so the base has a message to keep.
    {
        PostRun first = StartPost(bbs, 'A', 1);
        ASSERT_TRUE(TypeToMenu(*first.line, "Before", {"kept line"}));
        first.line->Send("S");
        ASSERT_EQ(first.door->Wait(60000), 0) << first.door->LocalOutput();
    }
    bbs.WriteDrop('A', 1, drop);
    auto line = std::make_unique<CallerLine>();
    DoorOptions o = bbs.Options('A', 1, line.get());
    // Slow writes hold the door inside the save long enough for the brick
    // to be stopped there.
    if (c.whileWriting) o = UnderStrace(o, {{"pwrite64", 0, "delay_enter=400000"}}, "");
    DoorProcess door(o);
    ASSERT_TRUE(TypeToMenu(*line, "During", {"line one", "line two"})) << door.LocalOutput();
    const pid_t brick = volume->BrickPid();
    ASSERT_GT(brick, 0);
    const std::string text = bbs.HostHome('A') + "/CONF1/MSGBASE/MSGTEXT.DAT";
    if (!c.whileWriting) {
        ASSERT_EQ(kill(brick, SIGSTOP), 0);
    }
    const auto start = Clock::now();
    line->Send("S");
    if (c.whileWriting) {
        while (!SomeProcessHolds(text) && Clock::now() - start < std::chrono::seconds(10)) usleep(10000);
        ASSERT_EQ(kill(brick, SIGSTOP), 0);
    }
    const auto code = door.Wait(4 * PingTimeoutSeconds * 1000 + 60000);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    line->Drain();
    if (c.kill) kill(brick, SIGKILL);
    kill(brick, SIGCONT);
    std::printf("%s: exit %d after %.1f s (network.ping-timeout %d s); the sysop read:\n%s\n", c.name,
                code.value_or(-1), seconds, PingTimeoutSeconds, door.LocalOutput().c_str());
    ASSERT_TRUE(code.has_value()) << "the door never ended";
    EXPECT_TRUE(*code == 100 || *code == 101 || *code == 103) << *code << "\n" << door.LocalOutput();
    EXPECT_EQ(line->Received().find("Saved!"), std::string::npos);
    // What failed and why, then what is on disk.
    const std::string& sysop = door.LocalOutput();
    EXPECT_TRUE(sysop.find(std::strerror(ENOTCONN)) != std::string::npos ||
                sysop.find(std::strerror(EBADFD)) != std::string::npos)
        << sysop;
    // Which call meets the stopped server first is the client's to say: the
    // lines' (nothing stored), or the header's once the lines went through
    // (the header may be stored, and then stands free of charge).
    EXPECT_TRUE(sysop.find("nothing charged") != std::string::npos ||
                sysop.find("Not charged, and the message may be stored") != std::string::npos)
        << sysop;
    EXPECT_EQ(bbs.ReadDrop('A', 1).UploadBytes.get(), drop.UploadBytes.get()) << "nothing charged";

    if (c.kill) {
        ASSERT_TRUE(volume->RestartBrick(brick)) << volume->why();
    }
    ASSERT_TRUE(volume->WaitForClients(60000));
    DoorOptions check;
    check.program = std::string(TOLLNOTE_BUILD_DIR) + "/tollnote-msgbase";
    check.args = {"check", bbs.HostHome('A') + "/CONF1"};
    const DoorResult checked = RunDoor(check, 30000);
    EXPECT_EQ(checked.exitCode, 0) << checked.localOutput;
    std::printf("%s: tollnote-msgbase check afterwards: %s\n", c.name, checked.localOutput.c_str());

    // The next post goes in after the kept one and whatever the stopped
    // save left.
    bbs.WriteDrop('B', 2, drop);
    PostRun next = StartPost(bbs, 'B', 2);
    ASSERT_TRUE(TypeToMenu(*next.line, "After", {"next line"})) << next.door->LocalOutput();
    next.line->Send("S");
    ASSERT_EQ(next.door->Wait(60000), 0) << next.door->LocalOutput();
    std::string error;
    const auto base = ReadMessageBase(bbs.BrickBase(), error);
    ASSERT_TRUE(base) << error;
    EXPECT_EQ(CheckMessageBase(*base), std::vector<std::string>{});
    ASSERT_GE(base->headers.size(), 2u);
    EXPECT_EQ(base->headers.front().Subject.str(), "Before");
    EXPECT_EQ(base->headers.back().Subject.str(), "After");
    EXPECT_EQ(MessageText(*base, base->headers.back()), (std::vector<std::string>{"next line", ""}));
}

INSTANTIATE_TEST_SUITE_P(Cases, SharedVolumeBrickStop,
                         testing::Values(BrickStopCase{.name = "StoppedBeforeTheSaveThenResumed"},
                                         BrickStopCase{.name = "StoppedInTheWritesThenResumed", .whileWriting = true},
                                         BrickStopCase{.name = "StoppedInTheWritesThenKilled",
                                                       .whileWriting = true,
                                                       .kill = true}),
                         [](const testing::TestParamInfo<BrickStopCase>& param) { return std::string(param.param.name); });

// tollnote --check names the file system of CONFER.CFG and of the base:
// on the volume a warning with what the README asks of it, on the local
// disk a plain ok; the save's lock would be granted on both.
TEST(SharedVolume, PreflightNamesTheFileSystem) {
    NEED_VOLUME();
    const SharedBbs shared(SharedRoots::Of(*volume), "preflight");
    TempDir local;
    const SharedBbs onDisk(SharedRoots::OneDisk(local.path()), "preflight");
    struct Place {
        const SharedBbs* bbs;
        const char* type;
        const char* level;
    };
    for (const Place& place : {Place{&shared, "fuse.glusterfs", "WARN  "}, Place{&onDisk, "", "ok    "}}) {
        place.bbs->WriteDrop('A', 1, SampleDropRecord());
        DoorOptions o = place.bbs->Options('A', 1, nullptr);
        o.args.push_back("--check");
        o.env["TOLLNOTE_COM1"] = "stdio";
        const DoorResult r = RunDoor(o, 60000);
        std::printf("tollnote --check on %s:\n%s\n", *place.type ? place.type : "the local disk", r.localOutput.c_str());
        for (const char* subject : {"CONFER.CFG file system: on ", "conference 1 file system: on "}) {
            const auto at = r.localOutput.find(std::string(place.level) + subject);
            ASSERT_NE(at, std::string::npos) << subject << "\n" << r.localOutput;
            const std::string lineText = r.localOutput.substr(at, r.localOutput.find('\n', at) - at);
            if (*place.type) {
                EXPECT_NE(lineText.find(place.type), std::string::npos) << lineText;
                EXPECT_NE(lineText.find("Nodes on several machines"), std::string::npos) << lineText;
            }
            EXPECT_NE(lineText.find("would be granted"), std::string::npos) << lineText;
        }
    }
}

// Whether a new description of `path` gets the whole-file write lock
// within about two seconds.
bool FreshLockGranted(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    bool got = false;
    for (int attempt = 0; attempt < 20 && !got; ++attempt) {
        got = fcntl(fd, F_OFD_SETLK, &lock) == 0;
        if (!got) usleep(100000);
    }
    close(fd);
    return got;
}

// A lock wait that blocks (F_OFD_SETLKW) through one client while the
// other client holds the lock: a timer signal ends it, and it leaves
// nothing behind. Measured here (GlusterFS 10.3, FUSE, default mount
// options): fcntl returns EINTR as the 1 s alarm fires, the lock still
// held through the other mount; once the holder lets go, a new
// description takes the lock at once while the interrupted one is still
// open, so the server granted nothing to the request the signal ended;
// F_OFD_SETLK on the interrupted description works afterwards too. (A
// description shared with a forked child is let go only when the child
// closes it as well: the holder's is closed in the child here.)
TEST(SharedVolume, BlockedLockWaitEndsOnASignal) {
    NEED_VOLUME();
    const std::string pathA = volume->mountA() + "/lock-wait", pathB = volume->mountB() + "/lock-wait";
    std::ofstream(pathA) << "x";
    const int holder = open(pathA.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(fcntl(holder, F_OFD_SETLK, &lock), 0);
    int report[2], release[2];
    ASSERT_EQ(pipe(report), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t waiter = fork();
    if (waiter == 0) {
        close(holder);  // the holder's description is the parent's alone, so its close lets go
        struct sigaction sa {};
        sa.sa_handler = [](int) {};
        sigaction(SIGALRM, &sa, nullptr);  // no SA_RESTART: the wait is to end
        const int fd = open(pathB.c_str(), O_RDWR | O_CLOEXEC);
        struct flock want {};
        want.l_type = F_WRLCK;
        want.l_whence = SEEK_SET;
        alarm(1);
        const auto begin = Clock::now();
        const int r = fcntl(fd, F_OFD_SETLKW, &want);
        const int err = r == 0 ? 0 : errno;
        const int millis = int(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin).count());
        int out[3] = {err, millis, -1};
        (void)!write(report[1], out, 2 * sizeof(int));
        // Told once the holder has let go: does this description own it now?
        char go = 0;
        (void)!read(release[0], &go, 1);
        // The parent's probe through the other mount has just closed its
        // description, and a client's release reaches the server a moment
        // later: the relock is tried for up to two seconds.
        out[2] = 0;
        for (int tries = 0; tries < 200 && out[2] == 0; ++tries) {
            out[2] = fcntl(fd, F_OFD_SETLK, &want) == 0 ? 1 : 0;
            if (out[2] == 0) usleep(10000);
        }
        (void)!write(report[1], &out[2], sizeof(int));
        (void)!read(release[0], &go, 1);
        close(fd);
        _exit(0);
    }
    close(report[1]);
    close(release[0]);
    // Released after 8 s at the latest, so a wait the signal cannot end
    // still ends.
    pollfd p{report[0], POLLIN, 0};
    const bool endedWhileHeld = poll(&p, 1, 8000) == 1;
    int got[2] = {-1, -1};
    ASSERT_EQ(read(report[0], got, sizeof got), ssize_t(sizeof got));
    close(holder);
    const bool grantedBesideIt = FreshLockGranted(pathA);
    (void)!write(release[1], "x", 1);
    int ownerRelock = -1;
    ASSERT_EQ(read(report[0], &ownerRelock, sizeof ownerRelock), ssize_t(sizeof ownerRelock));
    (void)!write(release[1], "x", 1);
    int status = 0;
    waitpid(waiter, &status, 0);
    close(report[0]);
    close(release[1]);
    const bool grantedAfterClose = FreshLockGranted(pathA);
    std::printf("F_OFD_SETLKW through the other client: %s after %d ms%s; with the interrupted description "
                "open, a new one %s the lock and F_OFD_SETLK on it %s; once it is closed, a new one %s it\n",
                got[0] == 0 ? "granted" : std::strerror(got[0]), got[1],
                endedWhileHeld ? " (the lock still held)" : " (once the lock was released)",
                grantedBesideIt ? "got" : "was refused", ownerRelock == 1 ? "succeeded" : "failed",
                grantedAfterClose ? "gets" : "is refused");
    EXPECT_TRUE(endedWhileHeld);
    EXPECT_EQ(got[0], EINTR);
    EXPECT_TRUE(grantedBesideIt) << "the interrupted wait left a lock behind";
    EXPECT_EQ(ownerRelock, 1) << "the interrupted description may take the lock again";
    EXPECT_TRUE(grantedAfterClose) << "closing the interrupted description releases whatever it was granted";
}

}  // namespace
