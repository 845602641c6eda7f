// How long a caller's typed BEL takes to come back as its echo, beside the
// same for a letter (the reference, measured in the same run): the door at
// its subject prompt, the caller on a pty, the node's terminal a pty that
// is read. A BEL also beeps on the node's screen; the beep must take none
// of the door's time, so the key typed after a BEL (here a Backspace, which
// keeps the field short) must come back as soon as after a letter.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_bbs.h"
#include "bench/bench_stats.h"
#include "bench/pty_program.h"

namespace {

constexpr int KeysPerRun = 40;
constexpr int Runs = 5;

double MillisSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

struct Echoes {
    std::vector<double> key, next;  // milliseconds: the key's echo, then the Backspace's after it
};

void EchoMillis(PtyProgram& run, const std::string& key, int keys, Echoes& out) {
    for (int i = 0; i < keys; ++i) {
        std::size_t from = run.fromCaller.size();
        auto start = std::chrono::steady_clock::now();
        Send(run, key);
        if (!PumpUntil(run, key, from, 5000)) {
            std::fprintf(stderr, "no echo for key %d\n", i);
            std::exit(2);
        }
        out.key.push_back(MillisSince(start));
        from = run.fromCaller.size();
        start = std::chrono::steady_clock::now();
        Send(run, "\x7f");
        if (!PumpUntil(run, "\b \b", from, 5000)) {
            std::fprintf(stderr, "no echo for Backspace %d\n", i);
            std::exit(2);
        }
        out.next.push_back(MillisSince(start));
    }
}

}  // namespace

int main() {
    const BenchBbs bbs("bell-echo");
    Echoes bell, letter;
    double firstTen = 0;
    for (int r = 0; r < Runs; ++r) {
        PtyProgram run = StartOnPtys(TOLLNOTE_BINARY, {"-N1", "-K500"},
                                     {"PCEXPRESS=" + bbs.home(), "TERM=xterm-256color"});
        if (!PumpUntil(run, "abort")) {
            std::fprintf(stderr, "the door did not reach its prompt\n");
            return 2;
        }
        PumpFor(run, 300);
        // Interleaved, so both see the same machine.
        for (int half = 0; half < 2; ++half) {
            EchoMillis(run, "x", KeysPerRun / 2, letter);
            EchoMillis(run, "\a", KeysPerRun / 2, bell);
        }
        // Ten BELs typed in a row, as fast as they come back.
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 10; ++i) {
            const std::size_t from = run.fromCaller.size();
            Send(run, "\a");
            PumpUntil(run, "\a", from, 5000);
        }
        firstTen += MillisSince(start) / Runs;
        StopProgram(run);
    }
    std::printf("Echo of a typed key, caller and node terminal on ptys (%d runs of %d keys each)\n", Runs,
                KeysPerRun);
    const auto show = [](const char* what, const std::vector<double>& millis) {
        const Spread s = SpreadOf(millis);
        std::printf("%-36s %8.3f ms median (%.3f-%.3f)\n", what, s.median, s.low, s.high);
    };
    show("BEL (beeps on the node)", bell.key);
    show("the key after a BEL", bell.next);
    show("letter (reference)", letter.key);
    show("the key after a letter (reference)", letter.next);
    std::printf("ten BELs in a row: %.1f ms (a beep held in the door's line would add 250 ms each)\n", firstTen);
    return 0;
}
