// A sysop's --check of a busy node on a busy machine: the door looks for
// the holder of the node's lock through every process's descriptors. With
// a door running on node 1 and many other processes that each hold open
// files, `tollnote --check -N1` (busy: the look runs) is timed against
// `tollnote --check -N2` on a free node of the same BBS (no look), the
// runs interleaved; the difference is what the look costs.
// usage: busy_check [processes] [descriptors each]   (TOLLNOTE_BENCH_DOOR: another door build)
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_bbs.h"
#include "bench/bench_stats.h"
#include "bench/door_run.h"

namespace {

constexpr int Runs = 15;

// Processes that each hold `files` descriptors of a regular file (the
// kind the look has to read fdinfo for) and wait to be killed.
std::vector<pid_t> StartHolders(int count, int files, const std::string& file) {
    std::vector<pid_t> pids;
    int ready[2];
    if (pipe(ready) != 0) BenchCaller::Fail("pipe");
    for (int i = 0; i < count; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            close(ready[0]);
            for (int f = 0; f < files; ++f) (void)open(file.c_str(), O_RDONLY);
            (void)!write(ready[1], "y", 1);
            for (;;) pause();
        }
        if (pid < 0) break;
        pids.push_back(pid);
    }
    close(ready[1]);
    char byte;
    for (std::size_t i = 0; i < pids.size(); ++i) (void)!read(ready[0], &byte, 1);
    close(ready[0]);
    return pids;
}

double MillisOfCheck(const std::string& home, char node) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        setenv("PCEXPRESS", home.c_str(), 1);
        setenv("TOLLNOTE_COM1", "stdio", 1);
        const std::string nodeSwitch = std::string("-N") + node;
        execl(DoorBinary(), DoorBinary(), "--check", nodeSwitch.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    rusage usage{};
    const int code = WaitDoor(pid, &usage);
    if (code != 0) std::fprintf(stderr, "--check -N%c ended with %d\n", node, code);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int processes = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int files = argc > 2 ? std::atoi(argv[2]) : 16;
    BenchBbs bbs("busy-check");
    BbsTree tree(bbs.home());
    tree.WriteNodeConfig('2', *SampleNodeConfig());
    tree.WriteDropFile('2', SampleDropRecord());

    BenchCaller caller;
    const pid_t door = StartDoor(bbs.home(), caller, {"-N1", "-K250000"});
    if (!caller.WaitFor("abort")) BenchCaller::Fail("the door on node 1 never asked for a subject");
    const std::vector<pid_t> holders = StartHolders(processes, files, bbs.home() + "/EXPRESS.CF1");

    std::vector<double> busy, free;
    for (int run = 0; run < Runs; ++run) {
        busy.push_back(MillisOfCheck(bbs.home(), '1'));
        free.push_back(MillisOfCheck(bbs.home(), '2'));
    }
    for (const pid_t pid : holders) kill(pid, SIGKILL);
    for (const pid_t pid : holders) waitpid(pid, nullptr, 0);
    caller.Send("\r");  // a blank subject ends the door's run
    WaitDoor(door, nullptr);

    const Spread b = SpreadOf(busy), f = SpreadOf(free);
    std::printf("--check with %zu more processes holding %d files each (median of %d, 10th-90th percentile)\n",
                holders.size(), files, Runs);
    std::printf("  busy node, holder looked for: %7.1f ms  (%.1f-%.1f)\n", b.median, b.low, b.high);
    std::printf("  free node (reference):        %7.1f ms  (%.1f-%.1f)\n", f.median, f.low, f.high);
    std::printf("  the look costs:               %7.1f ms\n", b.median - f.median);
    return 0;
}
