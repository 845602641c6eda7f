// A file to the caller's line, first as a user waits for it: the real door
// at its subject prompt, the sysop pressing F9 (type file) on the node's
// terminal and naming a 1 MiB ANSI file, timed from the Enter to the file's
// last byte on the caller's line while the node's terminal (the mirror) is
// read too. Beside it, in the same runs: cat of the file into the line, and
// a C program that writes each 4 KiB block to the line and to the terminal
// (what the door must do at least). Target: at least half of cat's
// throughput.
//
// Then the display functions alone, in this process: a 64 KiB display file
// as the chat shows its display files and as F9 sends a file, 100 times in
// a row, with write(2) calls per file, beside cat given the file 100 times.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "console/ansi_interpreter.h"
#include "platform/serial/serial_port.h"
#include "platform/terminal/text_screen.h"
#include "session/session_start.h"
#include "session/session_state.h"
#include "sysop/display_file.h"
#include "sysop/sysop_chat.h"
#include "sysop/sysop_type_file.h"
#include "bench/bench_bbs.h"
#include "bench/bench_stats.h"
#include "bench/pty_program.h"
#include "bench/raw_pty.h"
#include "tools/bbs_files/bbs_tree.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t FileBytes = 64 * 1024;
constexpr int Copies = 100;
constexpr std::size_t StreamBytes = FileBytes * Copies;
constexpr int Runs = 5;

// ANSI art as display files are: colour changes, blocks and line ends.
std::string ArtFile() {
    std::string art;
    for (int i = 0; art.size() < FileBytes; ++i) {
        art += "\x1b[0;" + std::to_string(30 + i % 8) + ";4" + std::to_string(i % 8) + "m";
        art += std::string(60, char(0xB0 + i % 4));
        art += " line " + std::to_string(i) + "\r\n";
    }
    art.resize(FileBytes);
    return art;
}

struct Figures {
    double seconds = 1e9;  // best run, all copies
    uint64_t writes = 0;   // in the best run, all copies
    bool complete = true;
};

Figures DoorRuns(int master, const std::function<void()>& show) {
    Figures best;
    for (int run = 0; run < Runs; ++run) {
        std::size_t got = 0;
        std::thread reader([&] { got = ReadAll(master, StreamBytes); });
        const uint64_t before = ComWriteCalls();
        const auto start = Clock::now();
        for (int copy = 0; copy < Copies; ++copy) show();
        // What the key wait does next: hand over whatever is still queued.
        while (ComOutputPending(ComPort)) ComWaitWritable(ComPort, 1000);
        const uint64_t writes = ComWriteCalls() - before;
        reader.join();
        const double s = std::chrono::duration<double>(Clock::now() - start).count();
        if (got != StreamBytes) best.complete = false;
        if (s < best.seconds) {
            best.seconds = s;
            best.writes = writes;
        }
    }
    return best;
}

// cat writing the same file to the same pty, its write(2) calls read from
// /proc while it is still a zombie.
Figures CatRuns(const Pty& line, const std::string& file) {
    Figures best;
    for (int run = 0; run < Runs; ++run) {
        std::size_t got = 0;
        std::thread reader([&] { got = ReadAll(line.master, StreamBytes); });
        std::vector<char*> argv = {const_cast<char*>("cat")};
        for (int copy = 0; copy < Copies; ++copy) argv.push_back(const_cast<char*>(file.c_str()));
        argv.push_back(nullptr);
        const auto start = Clock::now();
        const pid_t pid = fork();
        if (pid == 0) {
            const int out = open(line.path.c_str(), O_WRONLY | O_NOCTTY);
            dup2(out, STDOUT_FILENO);
            execvp("cat", argv.data());
            _exit(127);
        }
        reader.join();
        const auto end = Clock::now();
        siginfo_t info{};
        waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT);
        uint64_t writes = 0;
        std::ifstream io("/proc/" + std::to_string(pid) + "/io");
        for (std::string key; io >> key;) {
            uint64_t value = 0;
            io >> value;
            if (key == "syscw:") writes = value;
        }
        waitpid(pid, nullptr, 0);
        const double s = std::chrono::duration<double>(end - start).count();
        if (got != StreamBytes) best.complete = false;
        if (s < best.seconds) {
            best.seconds = s;
            best.writes = writes;
        }
    }
    return best;
}

double MegabytesPerSecond(const Figures& f) { return f.complete ? StreamBytes / f.seconds / 1e6 : 0; }

// Per file: write(2) calls and time; then the throughput.
void Report(const char* what, const Figures& f) {
    std::printf("  %-20s %7.1f writes  %7.3f ms  %8.1f MB/s", what, double(f.writes) / Copies,
                f.seconds * 1e3 / Copies, MegabytesPerSecond(f));
}

void ReportAgainstCat(const char* what, const Figures& f, const Figures& cat) {
    Report(what, f);
    const double ratio = MegabytesPerSecond(cat) > 0 ? MegabytesPerSecond(f) / MegabytesPerSecond(cat) : 0;
    std::printf("  %5.2f of cat  %s\n", ratio, ratio >= 0.5 ? "ok" : "UNDER TARGET");
}

// ---------------------------------------------------------------------------
// Through the real door.

constexpr std::size_t TypedBytes = 1024 * 1024;
constexpr int TypedRuns = 7;
const std::string TwoPtys = std::string(TOLLNOTE_BUILD_DIR) + "/bench/reference/two_ptys";

// Reads both masters until the line has taken `bytes` more bytes than
// `from`; false on a stall of 10 s.
bool PumpLineBytes(PtyProgram& run, std::size_t from, std::size_t bytes) {
    char buf[65536];
    while (run.fromCaller.size() < from + bytes) {
        pollfd p[2] = {{run.caller, POLLIN, 0}, {run.terminal, POLLIN, 0}};
        if (poll(p, 2, 10000) <= 0) return false;
        ReadReady(run, p, buf, sizeof buf);
    }
    return true;
}

// F9 at the subject prompt, the file's path, Enter: ms to the last byte.
double DoorTypesFile(const std::string& home, const std::string& file) {
    const char* other = std::getenv("TOLLNOTE_BENCH_DOOR");
    PtyProgram run = StartOnPtys(other && *other ? other : TOLLNOTE_BINARY, {"-N1", "-K500"},
                                 {"PCEXPRESS=" + home, "TERM=xterm-256color"});
    if (!PumpUntil(run, "abort")) return -1;
    PumpFor(run, 200);
    (void)!write(run.terminal, "\x1b[20~", 5);  // F9
    PumpFor(run, 200);
    (void)!write(run.terminal, file.data(), file.size());
    PumpFor(run, 200);
    const std::size_t from = run.fromCaller.size();
    const auto start = Clock::now();
    (void)!write(run.terminal, "\r", 1);
    const bool done = PumpLineBytes(run, from, TypedBytes);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    StopProgram(run);
    return done ? ms : -1;
}

// A reference program on the two ptys, from its exec to the last byte.
double ReferenceTypesFile(const std::vector<std::string>& argvTemplate, bool toStdout, const std::string& file) {
    PtyProgram run;
    int lineSlave = -1, terminalSlave = -1;
    std::string lineName, terminalName;
    if (!OpenRawPty(run.caller, lineSlave, lineName) || !OpenRawPty(run.terminal, terminalSlave, terminalName))
        return -1;
    std::vector<std::string> args = argvTemplate;
    for (std::string& a : args) {
        if (a == "@FILE") a = file;
        if (a == "@LINE") a = lineName;
        if (a == "@TERMINAL") a = terminalName;
    }
    run.pid = fork();
    if (run.pid == 0) {
        if (toStdout) dup2(lineSlave, STDOUT_FILENO);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        *ExecStamp() = Clock::now();
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(lineSlave);
    close(terminalSlave);
    const bool done = PumpLineBytes(run, 0, TypedBytes);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - *ExecStamp()).count();
    waitpid(run.pid, nullptr, 0);
    run.pid = -1;
    StopProgram(run);
    return done ? ms : -1;
}

void TypedThroughTheDoor() {
    // A caller with no page length, so the file goes out whole without
    // stopping for a key every screenful: the figure is the door's speed.
    DropRecord drop = SampleDropRecord();
    drop.PageLength.set(0);
    const BenchBbs bbs("typefile", drop);
    const std::string file = bbs.home() + "/ART.ANS";
    std::string art;
    while (art.size() < TypedBytes) art += ArtFile();
    art.resize(TypedBytes);
    std::ofstream(file, std::ios::binary) << art;
    std::vector<double> door, cat, both;
    for (int r = 0; r < TypedRuns; ++r) {  // interleaved, so all see the same machine
        door.push_back(DoorTypesFile(bbs.home(), file));
        cat.push_back(ReferenceTypesFile({"cat", "@FILE"}, true, file));
        both.push_back(ReferenceTypesFile({TwoPtys, "@FILE", "@LINE", "@TERMINAL"}, false, file));
    }
    const Spread d = SpreadOf(door), c = SpreadOf(cat), b = SpreadOf(both);
    auto rate = [](double ms) { return ms > 0 ? double(TypedBytes) / ms / 1e3 : 0; };
    std::printf("A 1 MiB ANSI file typed to the caller with F9 through the real door, the mirror read too "
                "(median of %d interleaved runs)\n",
                TypedRuns);
    std::printf("  %-34s %8.2f ms (%.2f-%.2f)  %7.1f MB/s\n", "door (Enter to the last byte)", d.median, d.low,
                d.high, rate(d.median));
    std::printf("  %-34s %8.2f ms (%.2f-%.2f)  %7.1f MB/s\n", "cat into the line (exec to last)", c.median, c.low,
                c.high, rate(c.median));
    std::printf("  %-34s %8.2f ms (%.2f-%.2f)  %7.1f MB/s\n", "C, each block to line and terminal", b.median,
                b.low, b.high, rate(b.median));
    const double ofCat = d.median > 0 ? c.median / d.median : 0, ofBoth = d.median > 0 ? b.median / d.median : 0;
    std::printf("  door throughput %.2f of cat (target >= 0.5): %s; %.2f of the two-pty C program\n\n", ofCat,
                ofCat >= 0.5 ? "ok" : "UNDER TARGET", ofBoth);
}

}  // namespace

int main() {
    TypedThroughTheDoor();
    char dir[] = "/tmp/tollnote-display-XXXXXX";
    if (mkdtemp(dir) == nullptr) return 1;
    const std::string display = std::string(dir) + "/DISPLAY";
    mkdir(display.c_str(), 0755);
    const std::string file = display + "/bench.ans";
    std::ofstream(file, std::ios::binary) << ArtFile();

    Pty line;
    if (line.master < 0) return 1;
    setenv("TOLLNOTE_COM1", line.path.c_str(), 1);
    setenv("TOLLNOTE_DRIVE_C", dir, 1);
    Session.LocalMode = false;
    Session.CarrierCheck = true;
    Session.AnsiEnabled = true;
    Drop.PortNumber = 1;
    // No page length: the typed file goes without a pause for a key, so the
    // figure is the output path alone.
    Drop.PageLength.set(0);
    const std::unique_ptr<NodeConfig> config = SampleNodeConfig();
    Node = *config;
    Node.DisplayDir.assign("C:\\DISPLAY\\");
    SetTextMode(TextModes::Colour80);
    AnsiReset();
    OpenCallerPort();
    if (ComPort == nullptr) return 1;

    const Figures chat = DoorRuns(line.master, [] { ShowDisplayFile("bench"); });
    const Figures typed = DoorRuns(line.master, [&] { TypeFile(file); });
    const Figures cat = CatRuns(line, file);

    std::printf("A %zu-byte display file into a pty, per file (%d in a row, best of %d runs)\n", FileBytes,
                Copies, Runs);
    ReportAgainstCat("chat display file", chat, cat);
    ReportAgainstCat("type file (F9)", typed, cat);
    Report("cat", cat);
    std::printf("\n");

    ComClose(ComPort);
    unlink(file.c_str());
    rmdir(display.c_str());
    rmdir(dir);
    return 0;
}
