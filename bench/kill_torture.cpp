// The kill torture of a save: the door is killed (SIGKILL) at a random
// moment between the caller's S and the program's end, many times, and
// each run's files are read back. Every run must leave either nothing, or
// the message stored and charged, or (in the window between the header's
// sync and the charge's write) a free message; never a charge without its
// message. Prints the share of each outcome: the free messages' share is
// the figure to bring down.
// usage: kill_torture [runs]   (500 by default; TOLLNOTE_BENCH_DOOR: another door build)
#include <signal.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_stats.h"
#include "bench/door_run.h"
#include "door/message_base_check.h"
#include "tools/bbs_files/bbs_tree.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int32_t Credit = 1000000, Price = 250000;
const std::vector<std::string> Lines = {"first line", "second line"};

enum Outcome { Nothing, FreeMessage, StoredAndCharged, ChargeWithoutMessage, Damaged, OutcomeCount };
const char* const OutcomeNames[] = {"nothing stored, nothing charged", "free message (stored, not charged)",
                                    "stored and charged", "CHARGE WITHOUT ITS MESSAGE", "DAMAGED BASE"};

void FreshBbs(BbsTree& tree) {
    tree.WriteNodeConfig('1', *SampleNodeConfig());
    tree.WriteDropFile('1', SampleDropRecord());
    tree.WriteConferences({tree.Path("CONF1")});
    tree.CreateMessageBase("CONF1");
}

Outcome Examine(const BbsTree& tree) {
    std::string error;
    const auto base = ReadMessageBase(tree.Path("CONF1"), error);
    if (!base || !CheckMessageBase(*base).empty()) return Damaged;
    const auto dropBytes = tree.ReadFile("PCEDOOR.DA1");
    DropRecord drop{};
    if (dropBytes.size() < sizeof drop) return Damaged;
    std::memcpy(&drop, dropBytes.data(), sizeof drop);
    const bool stored = base->headers.size() == 1;
    const bool charged = drop.UploadBytes.get() == Credit - Price && drop.PostedFlag == 1;
    const bool untouched = drop.UploadBytes.get() == Credit && drop.PostedFlag == 0;
    if (!charged && !untouched) return Damaged;
    if (stored) return charged ? StoredAndCharged : FreeMessage;
    return charged ? ChargeWithoutMessage : Nothing;
}

// One run up to the menu, then S; killed `killAfterMicros` after the S, or
// left to end (-1). Returns the microseconds from S to the end.
double Run(BbsTree& tree, long killAfterMicros) {
    FreshBbs(tree);
    BenchCaller caller;
    const pid_t pid = StartDoor(tree.root(), caller, {"-N1", "-K" + std::to_string(Price)});
    if (!TypeUpToTheMenu(caller, Lines)) BenchCaller::Fail("dialogue");
    const auto start = Clock::now();
    caller.Send("S");
    if (killAfterMicros >= 0) {
        const timespec pause{killAfterMicros / 1000000, (killAfterMicros % 1000000) * 1000};
        clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, nullptr);
        kill(pid, SIGKILL);
    }
    rusage usage{};
    WaitDoor(pid, &usage);
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 500;
    char pattern[] = "/tmp/tollnote-kills-XXXXXX";
    if (!mkdtemp(pattern)) BenchCaller::Fail("mkdtemp");
    const std::string root = pattern;
    BbsTree tree(root + "/bbs");

    // The window: S to the end of an unkilled run, median of a few.
    std::vector<double> whole;
    for (int i = 0; i < 15; ++i) whole.push_back(Run(tree, -1));
    const Spread window = SpreadOf(whole);

    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<long> when(0, long(window.median * 1.1));
    int counts[OutcomeCount] = {};
    for (int i = 0; i < runs; ++i) {
        Run(tree, when(random));
        ++counts[Examine(tree)];
    }
    std::system(("rm -rf '" + root + "'").c_str());

    std::printf("kill_torture: SIGKILL at a random moment from S to exit, %d runs\n", runs);
    std::printf("door: %s\n", DoorBinary());
    std::printf("window S to exit: median %.0f us (%.0f-%.0f); kills spread over 0..%.0f us\n", window.median,
                window.low, window.high, window.median * 1.1);
    for (int o = 0; o < OutcomeCount; ++o)
        std::printf("  %-40s %5d  %5.1f%%\n", OutcomeNames[o], counts[o], 100.0 * counts[o] / runs);
    const bool sound = counts[ChargeWithoutMessage] == 0 && counts[Damaged] == 0;
    std::printf("never a charge without its message: %s\n", sound ? "ok" : "FAILED");
    return sound ? 0 : 1;
}
