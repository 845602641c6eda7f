// Nodes on two machines sharing one BBS tree on a real GlusterFS volume
// (two FUSE client mounts of one volume on loopback, each with its own
// caches). One volume serves every case of this program: it takes seconds
// to bring up, so it is started once, before the first case.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "door/message_base_check.h"
#include "tests/e2e/door_fixture.h"
#include "tests/support/gluster_volume.h"
#include "tests/support/shared_bbs.h"

namespace {

using Clock = std::chrono::steady_clock;

// Low, so that a stopped brick fails the clients' calls within seconds.
constexpr int PingTimeoutSeconds = 5;

// The volume options the README asks of a GlusterFS volume that holds a
// BBS tree.
const std::vector<std::pair<std::string, std::string>> ReadmeOptions = {
    {"performance.stat-prefetch", "off"},
    {"performance.write-behind", "off"},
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

}  // namespace
