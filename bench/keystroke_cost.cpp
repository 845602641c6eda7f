// What one echoed keystroke costs: the door at its subject prompt, the
// caller on a pty and the node's terminal a pty that is read, against a
// minimal C program that reads a key from one pty and writes it to that pty
// and to a second one. CPU time per key from the scheduler's account over
// many keys, summed over every thread of the program, as a median of
// several runs with the spread; system calls per key from strace -c -f
// attached to every thread for a run of keys alone. The door is measured on
// a plain pty and on the tests' stand-in port with modem lines, where its
// carrier-watch thread runs too.
// Targets: at most 1.5x the reference's CPU and at most 6 system calls a key.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_bbs.h"
#include "bench/bench_stats.h"
#include "bench/pty_program.h"

namespace {

const std::string Reference = std::string(TOLLNOTE_BUILD_DIR) + "/bench/reference/echo_key";
const std::string PollReference = std::string(TOLLNOTE_BUILD_DIR) + "/bench/reference/poll_echo_key";
constexpr int KeysPerRun = 400;
constexpr int Runs = 7;
constexpr int TracedKeys = 100;

struct Subject {
    const char* name;
    std::string program;
    std::vector<std::string> args;
    std::string ready;  // what the line shows once the program waits for keys
    std::string backspaceEcho;
    bool modemLines = false;
};

// Alternating a letter and Backspace keeps the field short; each key's echo
// ends with a byte the line shows last: the letter, or the blank of "\b \b".
void TypeKeys(PtyProgram& run, const Subject& s, int keys) {
    for (int i = 0; i < keys; ++i) {
        const std::size_t from = run.fromCaller.size();
        const std::size_t drawn = run.terminalBytes;
        const bool letter = i % 2 == 0;
        Send(run, letter ? "x" : "\x7f");
        if (!PumpUntil(run, letter ? std::string_view("x") : std::string_view(s.backspaceEcho), from, 5000)) {
            std::fprintf(stderr, "no echo for key %d: [%s]\n", i, run.fromCaller.substr(from > 40 ? from - 40 : 0).c_str());
            std::exit(2);
        }
        if (!PumpUntilSettled(run, drawn)) {
            std::fprintf(stderr, "key %d never reached the node's terminal\n", i);
            std::exit(2);
        }
    }
}

PtyProgram StartAtPrompt(const Subject& s, const std::string& home) {
    std::string shim;
#ifdef TOLLNOTE_MODEM_SHIM
    if (s.modemLines) shim = TOLLNOTE_MODEM_SHIM;
#endif
    const std::string lines = home + "/modem-lines";
    if (s.modemLines) std::ofstream(lines) << "DCD CTS DSR\n";
    PtyProgram run = StartOnPtys(s.program, s.args, {"PCEXPRESS=" + home, "TERM=xterm-256color"}, shim, lines);
    if (!PumpUntil(run, s.ready)) {
        std::fprintf(stderr, "%s did not reach its prompt\n", s.name);
        std::exit(2);
    }
    PumpFor(run, 300);
    return run;
}

double CpuMicrosPerKey(const Subject& s, const std::string& home) {
    PtyProgram run = StartAtPrompt(s, home);
    const int64_t before = CpuNanos(run.pid);
    TypeKeys(run, s, KeysPerRun);
    const int64_t after = CpuNanos(run.pid);
    StopProgram(run);
    return double(after - before) / 1e3 / KeysPerRun;
}

// strace -c attached to the waiting program for a run of keys alone.
double SyscallsPerKey(const Subject& s, const std::string& home) {
    PtyProgram run = StartAtPrompt(s, home);
    const std::string out = home + "/strace.txt";
    int attached[2];
    if (pipe(attached) != 0) return -1;
    const pid_t tracer = fork();
    if (tracer == 0) {
        dup2(attached[1], 2);
        execlp("strace", "strace", "-f", "-c", "-o", out.c_str(), "-p", std::to_string(run.pid).c_str(),
               static_cast<char*>(nullptr));
        _exit(127);
    }
    close(attached[1]);
    std::string said;
    char buf[256];
    ssize_t n = 0;
    while (said.find("attached") == std::string::npos && (n = read(attached[0], buf, sizeof buf)) > 0)
        said.append(buf, std::size_t(n));
    close(attached[0]);
    if (said.find("attached") == std::string::npos) {
        waitpid(tracer, nullptr, 0);
        StopProgram(run);
        return -1;  // no strace on this machine
    }
    TypeKeys(run, s, TracedKeys);
    kill(tracer, SIGINT);
    waitpid(tracer, nullptr, 0);
    StopProgram(run);
    // The summary's last line: "100.00  seconds  usecs/call  calls  errors  total".
    std::ifstream in(out);
    std::string line, total;
    while (std::getline(in, line))
        if (line.find(" total") != std::string::npos) total = line;
    double percent = 0, seconds = 0, calls = 0;
    long usecs = 0;
    if (std::sscanf(total.c_str(), "%lf %lf %ld %lf", &percent, &seconds, &usecs, &calls) != 4) {
        // Without a usecs/call column when every call took under a microsecond.
        if (std::sscanf(total.c_str(), "%lf %lf %lf", &percent, &seconds, &calls) != 3) return -1;
    }
    return calls / TracedKeys;
}

}  // namespace

int main() {
    const BenchBbs bbs("keystroke");
    const std::string home = bbs.home();
    const char* other = std::getenv("TOLLNOTE_BENCH_DOOR");
    const std::string doorBinary = other && *other ? other : TOLLNOTE_BINARY;
    const Subject door{"door, subject prompt", doorBinary, {"-N1", "-K500"}, "abort", "\b \b"};
    const Subject modemDoor{"door, port with modem lines", doorBinary, {"-N1", "-K500"}, "abort", "\b \b", true};
    const Subject reference{"C reference (read, 2 writes)", Reference, {}, "ready", "\x7f"};
    // Not the target's reference: the same C program waiting in poll(2) over
    // three descriptors as the door must, to show what the wait itself costs.
    const Subject pollReference{"C with poll over 3 descriptors", PollReference, {}, "ready", "\x7f"};

#ifdef TOLLNOTE_MODEM_SHIM
    const bool withModem = true;
#else
    const bool withModem = false;
#endif
    std::vector<double> doorCpu, modemCpu, referenceCpu, pollCpu;
    for (int r = 0; r < Runs; ++r) {  // interleaved, so all see the same machine
        doorCpu.push_back(CpuMicrosPerKey(door, home));
        if (withModem) modemCpu.push_back(CpuMicrosPerKey(modemDoor, home));
        referenceCpu.push_back(CpuMicrosPerKey(reference, home));
        pollCpu.push_back(CpuMicrosPerKey(pollReference, home));
    }
    const Spread d = SpreadOf(doorCpu), c = SpreadOf(referenceCpu), p = SpreadOf(pollCpu);
    const double doorCalls = SyscallsPerKey(door, home);
    const double modemCalls = withModem ? SyscallsPerKey(modemDoor, home) : -1;
    const double referenceCalls = SyscallsPerKey(reference, home);
    const double pollCalls = SyscallsPerKey(pollReference, home);

    std::printf("One echoed keystroke, caller and node terminal on ptys (%d runs of %d keys)\n", Runs, KeysPerRun);
    std::printf("%-30s  %7.1f us CPU (%.1f-%.1f)  %5.1f system calls\n", door.name, d.median, d.low, d.high, doorCalls);
    if (withModem) {
        const Spread m = SpreadOf(modemCpu);
        std::printf("%-30s  %7.1f us CPU (%.1f-%.1f)  %5.1f system calls (all threads)\n", modemDoor.name, m.median,
                    m.low, m.high, modemCalls);
    }
    std::printf("%-30s  %7.1f us CPU (%.1f-%.1f)  %5.1f system calls\n", reference.name, c.median, c.low, c.high,
                referenceCalls);
    std::printf("%-30s  %7.1f us CPU (%.1f-%.1f)  %5.1f system calls\n", pollReference.name, p.median, p.low, p.high,
                pollCalls);
    const double ratio = c.median > 0 ? d.median / c.median : 0;
    std::printf("CPU ratio %.2fx (target <= 1.5x): %s; system calls %.1f (target <= 6): %s\n", ratio,
                ratio <= 1.5 ? "ok" : "OVER TARGET", doorCalls,
                doorCalls < 0 ? "not measured (no strace)" : doorCalls <= 6 ? "ok" : "OVER TARGET");
    return 0;
}
