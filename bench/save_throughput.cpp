// Nodes saving at once: 1, 4 and 9 doors wait at the menu of one BBS, all
// get S at the same moment, and each "Saved!" is timed from there. Beside
// them, in the same rounds on the same disk, the floor: as many copies of
// bench/reference/locked_save (the same locks taken blocking, the same
// appends and three fdatasync calls, nothing else) started together.
// Figures: saves per second (the saves over the time to the last one done),
// and the p50 and p99 of the latencies, median over the rounds with the
// 10th-90th percentile spread. After each round of doors the base must hold
// one whole message per door and each drop file its charge. Target: nine
// doors at least 0.5x the floor's saves per second.
// usage: save_throughput [rounds]   (TOLLNOTE_BENCH_DOOR: another door build)
#include <poll.h>
#include <sys/wait.h>

#include <cstdio>
#include <deque>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_stats.h"
#include "bench/door_run.h"
#include "door/message_base_check.h"
#include "tools/bbs_files/bbs_tree.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string Floor = std::string(TOLLNOTE_BUILD_DIR) + "/bench/reference/locked_save";
const std::vector<std::string> Lines = {"first line of the benchmark", "second line", "third"};

double Millis(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// A BBS with nodes 1..9 and conference 1, in a fresh directory.
struct Bbs {
    std::string dir;
    BbsTree tree;
    explicit Bbs(const std::string& root) : dir(root), tree(root) {
        for (char node = '1'; node <= '9'; ++node) {
            tree.WriteNodeConfig(node, *SampleNodeConfig());
            tree.WriteDropFile(node, SampleDropRecord());
        }
        tree.WriteConferences({tree.Path("CONF1")});
        tree.CreateMessageBase("CONF1");
    }
};

struct Round {
    std::vector<double> latencies;  // ms from the go to each save done
    double savesPerSecond = 0;
};

Round Finish(std::vector<double> latencies) {
    Round r;
    double last = 0;
    for (double l : latencies) last = l > last ? l : last;
    r.savesPerSecond = last > 0 ? double(latencies.size()) * 1000.0 / last : 0;
    r.latencies = std::move(latencies);
    return r;
}

Round DoorRound(const std::string& root, int doors) {
    Bbs bbs(root);
    std::deque<BenchCaller> callers;  // never moved: each owns its pty
    for (int i = 0; i < doors; ++i) callers.emplace_back();
    std::vector<pid_t> pids;
    for (int i = 0; i < doors; ++i)
        pids.push_back(StartDoor(bbs.tree.root(), callers[std::size_t(i)], {"-N" + std::to_string(i + 1), "-K250000"}));
    for (auto& c : callers)
        if (!TypeUpToTheMenu(c, Lines)) BenchCaller::Fail("dialogue");
    std::vector<std::size_t> from;
    for (auto& c : callers) from.push_back(c.received().size());
    const auto go = Clock::now();
    for (auto& c : callers) c.Send("S");
    std::vector<double> latencies(std::size_t(doors), -1);
    int done = 0;
    while (done < doors) {
        std::vector<pollfd> p;
        for (auto& c : callers) p.push_back({c.fd(), POLLIN, 0});
        if (poll(p.data(), p.size(), 20000) <= 0) BenchCaller::Fail("no Saved! within 20 s");
        const auto now = Clock::now();
        for (int i = 0; i < doors; ++i) {
            auto& c = callers[std::size_t(i)];
            if (!(p[std::size_t(i)].revents & POLLIN) || !c.ReadOnce()) continue;
            if (latencies[std::size_t(i)] < 0 && c.received().find("Saved!", from[std::size_t(i)]) != std::string::npos) {
                latencies[std::size_t(i)] = Millis(go, now);
                ++done;
            }
        }
    }
    for (pid_t pid : pids) {
        rusage usage{};
        if (WaitDoor(pid, &usage) != 0) BenchCaller::Fail("a door did not end with 0");
    }
    // Every save stored once and charged once.
    std::string error;
    const auto base = ReadMessageBase(bbs.tree.Path("CONF1"), error);
    if (!base || base->headers.size() != std::size_t(doors) || !CheckMessageBase(*base).empty())
        BenchCaller::Fail("the base does not hold one whole message per door");
    for (int i = 0; i < doors; ++i) {
        const auto bytes = bbs.tree.ReadFile("PCEDOOR.DA" + std::to_string(i + 1));
        DropRecord drop{};
        std::memcpy(&drop, bytes.data(), std::min(bytes.size(), sizeof drop));
        if (drop.UploadBytes.get() != SampleDropRecord().UploadBytes.get() - 250000 || drop.PostedFlag != 1)
            BenchCaller::Fail("a door's charge is not in its drop file");
    }
    return Finish(latencies);
}

Round FloorRound(const std::string& root, int copies) {
    Bbs bbs(root);
    const std::string base = bbs.tree.Path("CONF1/MSGBASE");
    std::vector<int> goFds, doneFds;
    std::vector<pid_t> pids;
    for (int i = 0; i < copies; ++i) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) BenchCaller::Fail("pipe");
        const std::string drop = bbs.tree.Path("PCEDOOR.DA" + std::to_string(i + 1));
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            execl(Floor.c_str(), Floor.c_str(), base.c_str(), drop.c_str(),
                  std::to_string(Lines.size() + 1).c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        goFds.push_back(in[1]);
        doneFds.push_back(out[0]);
        pids.push_back(pid);
    }
    usleep(20000);  // every copy is at its read of the go byte
    const auto go = Clock::now();
    for (int fd : goFds) (void)!write(fd, "g", 1);
    std::vector<double> latencies(std::size_t(copies), -1);
    int done = 0;
    while (done < copies) {
        std::vector<pollfd> p;
        for (int fd : doneFds) p.push_back({fd, POLLIN, 0});
        if (poll(p.data(), p.size(), 20000) <= 0) BenchCaller::Fail("the floor program hung");
        const auto now = Clock::now();
        for (int i = 0; i < copies; ++i) {
            if (latencies[std::size_t(i)] >= 0 || !(p[std::size_t(i)].revents & (POLLIN | POLLHUP))) continue;
            char b;
            if (read(doneFds[std::size_t(i)], &b, 1) != 1) BenchCaller::Fail("the floor program failed");
            latencies[std::size_t(i)] = Millis(go, now);
            ++done;
        }
    }
    for (std::size_t i = 0; i < pids.size(); ++i) {
        int status = 0;
        waitpid(pids[i], &status, 0);
        close(goFds[i]);
        close(doneFds[i]);
    }
    return Finish(latencies);
}

double Percentile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::size_t(q * double(v.size() - 1) + 0.5)];
}

struct Summary {
    Spread rate, p50, p99;
};

Summary Summarise(const std::vector<Round>& rounds) {
    std::vector<double> rates, p50s, p99s;
    for (const Round& r : rounds) {
        rates.push_back(r.savesPerSecond);
        p50s.push_back(Percentile(r.latencies, 0.5));
        p99s.push_back(Percentile(r.latencies, 0.99));
    }
    return {SpreadOf(rates), SpreadOf(p50s), SpreadOf(p99s)};
}

void PrintRow(const char* who, const Summary& s) {
    std::printf("  %-6s %8.0f saves/s (%.0f-%.0f)   p50 %7.2f ms (%.2f-%.2f)   p99 %7.2f ms (%.2f-%.2f)\n", who,
                s.rate.median, s.rate.low, s.rate.high, s.p50.median, s.p50.low, s.p50.high, s.p99.median,
                s.p99.low, s.p99.high);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
    char pattern[] = "/tmp/tollnote-saves-XXXXXX";
    if (!mkdtemp(pattern)) BenchCaller::Fail("mkdtemp");
    const std::string root = pattern;
    std::printf("save_throughput: doors saving at once against locks + appends + 3 fdatasync, %d rounds each\n",
                rounds);
    std::printf("door: %s\n", DoorBinary());
    double alone = 0;  // one node's save, median
    for (int nodes : {1, 4, 9}) {
        std::vector<Round> door, floor;
        for (int r = 0; r < rounds; ++r) {  // interleaved, so both see the same machine and disk
            door.push_back(DoorRound(root + "/door-" + std::to_string(nodes) + "-" + std::to_string(r), nodes));
            floor.push_back(FloorRound(root + "/floor-" + std::to_string(nodes) + "-" + std::to_string(r), nodes));
        }
        const Summary d = Summarise(door), f = Summarise(floor);
        std::printf("%d %s saving at once\n", nodes, nodes == 1 ? "node" : "nodes");
        PrintRow("door", d);
        PrintRow("floor", f);
        const double ratio = f.rate.median > 0 ? d.rate.median / f.rate.median : 0;
        std::printf("  ratio door/floor saves/s %.2fx", ratio);
        if (nodes == 9) std::printf(" (target >= 0.5x): %s", ratio >= 0.5 ? "ok" : "UNDER TARGET");
        std::printf("\n");
        if (nodes == 1) alone = d.p50.median;
        if (nodes == 9) {
            // However the kernel orders the waiters, the last "Saved!" must
            // come within 1.5x nine saves made one after another.
            std::vector<double> lasts;
            for (const Round& r : door) lasts.push_back(Percentile(r.latencies, 1.0));
            const Spread last = SpreadOf(lasts);
            const double serial = 9 * alone, bound = serial > 0 ? last.median / serial : 0;
            std::printf("  last of nine saved after %.2f ms (%.2f-%.2f), nine one after another %.2f ms: %.2fx "
                        "(target <= 1.5x): %s\n",
                        last.median, last.low, last.high, serial, bound, bound <= 1.5 ? "ok" : "OVER TARGET");
        }
    }
    std::system(("rm -rf '" + root + "'").c_str());
    return 0;
}
