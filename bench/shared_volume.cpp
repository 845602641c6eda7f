// Saves on a BBS tree shared over a real GlusterFS volume (two FUSE client
// mounts on loopback standing for two machines), beside the same on the
// local disk: one save from S to the door's end, and nine nodes saving at
// once over two mounts beside nine on one mount. The volume carries the
// options the README asks for.
//
// With --survey it measures correctness instead: the posting cases (nine
// nodes at once, machines in turn) under each of a list of option sets,
// with the door given by --door, and prints how many posts survive.
// usage: shared_volume [runs]
//        shared_volume --survey [--door PATH] [--rounds N]
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/gluster_volume.h"
#include "tests/support/shared_bbs.h"

namespace {

using Options = std::vector<std::pair<std::string, std::string>>;

const Options ReadmeOptions = {{"performance.stat-prefetch", "off"}, {"performance.quick-read", "off"}};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

bool Apply(GlusterVolume& volume, const Options& options) {
    if (!volume.ResetOptions()) return false;
    for (const auto& [key, value] : options) {
        const bool ok = key == "group" ? volume.Gluster({"volume", "set", volume.name(), "group", value}) == 0
                                       : volume.SetOption(key, value);
        if (!ok) {
            std::fprintf(stderr, "volume set %s %s failed\n", key.c_str(), value.c_str());
            return false;
        }
    }
    return true;
}

std::string Named(const Options& options) {
    if (options.empty()) return "defaults";
    std::string text;
    for (const auto& [key, value] : options) text += (text.empty() ? "" : ", ") + key + " " + value;
    return text;
}

int Survey(GlusterVolume& volume, const std::string& door, int rounds) {
    const std::vector<Options> sets = {
        {},
        {{"performance.stat-prefetch", "off"}},
        {{"performance.quick-read", "off"}},
        {{"performance.stat-prefetch", "off"}, {"performance.write-behind", "off"}},
        ReadmeOptions,
        {{"performance.stat-prefetch", "off"}, {"performance.write-behind", "off"}, {"performance.quick-read", "off"}},
        {{"group", "db-workload"}},
    };
    int set = 0;
    for (const auto& options : sets) {
        if (!Apply(volume, options)) return 2;
        const std::string prefix = "survey" + std::to_string(set++);
        const SharedBbs nineBbs(SharedRoots::Of(volume), prefix + "-nine", door);
        const PostsOutcome nine = NineNodesAtOnce(nineBbs, rounds);
        const SharedBbs turnBbs(SharedRoots::Of(volume), prefix + "-turn", door);
        const PostsOutcome turn = PostsInTurn(turnBbs, 12);
        std::printf("%-100s nine at once: %2d of %2d stored (%d told, %d refused)%s; in turn: %2d of %2d stored "
                    "(%d told, %d refused)%s\n",
                    Named(options).c_str(), nine.stored, 9 * rounds, nine.told, nine.refused,
                    nine.baseWhole ? "" : " DAMAGED", turn.stored, 12, turn.told, turn.refused,
                    turn.baseWhole ? "" : " DAMAGED");
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    bool survey = false;
    std::string door = TOLLNOTE_BINARY;
    int rounds = 3, runs = 9;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--survey")) survey = true;
        else if (!std::strcmp(argv[i], "--door") && i + 1 < argc) door = argv[++i];
        else if (!std::strcmp(argv[i], "--rounds") && i + 1 < argc) rounds = std::atoi(argv[++i]);
        else runs = std::atoi(argv[i]);
    }
    if (const std::string missing = GlusterVolume::Missing(); !missing.empty()) {
        std::printf("shared_volume: not run: %s\n", missing.c_str());
        return 0;
    }
    GlusterVolume volume;
    if (!volume.Start(42)) {
        std::printf("shared_volume: the volume did not come up: %s\n", volume.why().c_str());
        return 1;
    }
    if (survey) return Survey(volume, door, rounds);
    if (!Apply(volume, ReadmeOptions)) return 1;

    char pattern[] = "/tmp/tollnote-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const SharedBbs local(SharedRoots::OneDisk(pattern), "local");
    const SharedBbs shared(SharedRoots::Of(volume), "bench");
    std::vector<double> localTimes, sharedTimes;
    for (int i = 0; i < runs; ++i) {  // interleaved, so both see the same machine
        localTimes.push_back(TimedSave(local, 'A', 1));
        sharedTimes.push_back(TimedSave(shared, 'A', 1));
    }
    std::vector<double> two, one, oneLocal;
    SharedBbs oneMount(SharedRoots::Of(volume), "bench-one");
    oneMount.OneMachine();
    const SharedBbs twoMounts(SharedRoots::Of(volume), "bench-two");
    SharedBbs localNine(SharedRoots::OneDisk(pattern), "local-nine");
    for (int i = 0; i < std::max(1, runs / 3); ++i) {
        two.push_back(NineSavesPerSecond(twoMounts, true));
        one.push_back(NineSavesPerSecond(oneMount, false));
        oneLocal.push_back(NineSavesPerSecond(localNine, false));
    }
    std::filesystem::remove_all(pattern);

    const double l = Median(localTimes), s = Median(sharedTimes);
    std::printf("shared_volume: GlusterFS 2 FUSE mounts on loopback, volume options: %s\n",
                Named(ReadmeOptions).c_str());
    std::printf("  one save, S to exit, median of %d: local disk %7.2f ms, volume %7.2f ms (%.1f times)\n", runs, l, s,
                l > 0 ? s / l : 0);
    std::printf("  nine nodes saving at once, median of %zu: volume over 2 mounts %6.1f saves/s, over 1 mount "
                "%6.1f saves/s, local disk %6.1f saves/s\n",
                two.size(), Median(two), Median(one), Median(oneLocal));
    return 0;
}
