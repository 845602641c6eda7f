// Start-up: from exec to the first byte on the caller's line, the door
// (node 1, remote, node's terminal a pty) against a minimal C program that
// opens the line and writes a byte. Median of many runs, with the spread.
// Target: at most 1.3x the reference.
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_bbs.h"
#include "bench/bench_stats.h"
#include "bench/pty_program.h"

namespace {

const std::string Reference = std::string(TOLLNOTE_BUILD_DIR) + "/bench/reference/first_byte";
constexpr int Runs = 60;

double MillisToFirstByte(const std::string& program, const std::vector<std::string>& args, const std::string& home) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    PtyProgram run = StartOnPtys(program, args, {"PCEXPRESS=" + home, "TERM=xterm-256color"});
    char byte = 0;
    for (;;) {
        pollfd p[2] = {{run.caller, POLLIN, 0}, {run.terminal, POLLIN, 0}};
        if (poll(p, 2, 5000) <= 0) {
            StopProgram(run);
            return -1;
        }
        if (p[0].revents & POLLIN) break;
        char buf[8192];
        if (p[1].revents & POLLIN) (void)!read(run.terminal, buf, sizeof buf);
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    (void)!read(run.caller, &byte, 1);
    StopProgram(run);
    return ms;
}

}  // namespace

int main() {
    const BenchBbs bbs("startup");
    const std::string home = bbs.home();
    std::vector<double> door, reference;
    for (int r = 0; r < Runs; ++r) {  // interleaved, so both see the same machine
        door.push_back(MillisToFirstByte(TOLLNOTE_BINARY, {"-N1", "-K500"}, home));
        reference.push_back(MillisToFirstByte(Reference, {}, home));
    }
    const Spread d = SpreadOf(door), c = SpreadOf(reference);
    std::printf("Start-up, exec to the first byte on the caller's line (%d runs)\n", Runs);
    std::printf("%-28s  %6.3f ms (%.3f-%.3f)\n", "door", d.median, d.low, d.high);
    std::printf("%-28s  %6.3f ms (%.3f-%.3f)\n", "C reference (open, write)", c.median, c.low, c.high);
    const double ratio = c.median > 0 ? d.median / c.median : 0;
    std::printf("ratio %.2fx (target <= 1.3x): %s\n", ratio, ratio <= 1.3 ? "ok" : "OVER TARGET");
    return 0;
}
