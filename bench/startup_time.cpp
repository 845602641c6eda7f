// Start-up: from exec to the first byte on the caller's line, the door
// (node 1, remote, node's terminal a pty) against a minimal C program that
// opens the line and writes a byte. The clock starts in the child, just
// before its execv (the ptys are set up by then), and stops when the first
// byte wakes the benchmark's poll. Median of many interleaved runs, with
// the spread, three times over. Target: at most 1.3x the reference.
// Both programs run on one CPU, the benchmark on another (the first two
// it may use): see ChildCpu.
// usage: startup_time [runs]   (TOLLNOTE_BENCH_DOOR: another door build)
#include <cstdio>
#include <fstream>
#include <sstream>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_bbs.h"
#include "bench/bench_stats.h"
#include "bench/pty_program.h"

namespace {

const std::string Reference = std::string(TOLLNOTE_BUILD_DIR) + "/bench/reference/first_byte";
constexpr int Runs = 60;

// Minor page faults so far (field 10 of /proc/PID/stat).
double MinorFaults(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 10 && rest >> field; ++i) {}
    return std::atof(field.c_str());
}

double MillisToFirstByte(const std::string& program, const std::vector<std::string>& args, const std::string& home,
                         std::vector<double>& faults) {
    using Clock = std::chrono::steady_clock;
    PtyProgram run = StartOnPtys(program, args, {"PCEXPRESS=" + home, "TERM=xterm-256color"});
    char byte = 0;
    // 5 s for the first byte in all: a program that ended without it leaves
    // both ptys hung up, which wakes every poll at once.
    const auto giveUp = Clock::now() + std::chrono::seconds(5);
    for (;;) {
        pollfd p[2] = {{run.caller, POLLIN, 0}, {run.terminal, POLLIN, 0}};
        if (poll(p, 2, 5000) <= 0 || Clock::now() > giveUp) {
            StopProgram(run);
            return -1;
        }
        if (p[0].revents & POLLIN) break;
        char buf[8192];
        if (p[1].revents & POLLIN) (void)!read(run.terminal, buf, sizeof buf);
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - *ExecStamp()).count();
    faults.push_back(MinorFaults(run.pid));  // a few more may come in before it is read
    (void)!read(run.caller, &byte, 1);
    StopProgram(run);
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : Runs;
    if (runs < 1) {
        std::fprintf(stderr, "usage: startup_time [runs]   (runs: a number, %d by default)\n", Runs);
        return 2;
    }
    PinThisProcessAndChildren();
    const char* other = std::getenv("TOLLNOTE_BENCH_DOOR");
    const std::string doorBinary = other && *other ? other : TOLLNOTE_BINARY;
    const BenchBbs bbs("startup");
    const std::string home = bbs.home();
    std::printf("Start-up, exec to the first byte on the caller's line, median of %d interleaved runs\n", runs);
    std::printf("door: %s\nboth programs on CPU %d, the benchmark on CPU %d\n", doorBinary.c_str(), ChildCpu, sched_getcpu());
    for (int series = 1; series <= 3; ++series) {
        std::vector<double> door, reference, doorFaults, referenceFaults;
        for (int r = 0; r < runs; ++r) {  // interleaved, so both see the same machine
            door.push_back(MillisToFirstByte(doorBinary, {"-N1", "-K500"}, home, doorFaults));
            reference.push_back(MillisToFirstByte(Reference, {}, home, referenceFaults));
            if (door.back() < 0 || reference.back() < 0) {
                std::fprintf(stderr, "startup_time: %s sent no first byte (it ended, or sent none in 5 s)\n",
                             (door.back() < 0 ? doorBinary : Reference).c_str());
                return 1;
            }
        }
        const Spread d = SpreadOf(door), c = SpreadOf(reference);
        const double ratio = c.median > 0 ? d.median / c.median : 0;
        std::printf("run %d: door %6.3f ms (%.3f-%.3f), C reference (open, write) %6.3f ms (%.3f-%.3f): "
                    "ratio %.2fx (target <= 1.3x): %s\n",
                    series, d.median, d.low, d.high, c.median, c.low, c.high, ratio,
                    ratio <= 1.3 ? "ok" : "OVER TARGET");
        std::printf("       minor page faults by the first byte: door %.0f, C reference %.0f\n",
                    SpreadOf(doorFaults).median, SpreadOf(referenceFaults).median);
    }
    return 0;
}
