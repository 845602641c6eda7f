// A 64 KiB display file to the caller's line, as the chat shows its display
// files and as the type-file key (F9) sends a file: write(2) calls and time
// per file, beside cat of the same file into the same pty (target: at least
// half of cat's throughput). The file goes 100 times in a row, and cat is
// given it 100 times, so that cat's start-up is spread as thinly as the
// door's; the door's local copy through the ANSI interpreter counts.
#include <fcntl.h>
#include <pty.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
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
#include "tools/bbs_files/bbs_tree.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t FileBytes = 64 * 1024;
constexpr int Copies = 100;
constexpr std::size_t StreamBytes = FileBytes * Copies;
constexpr int Runs = 5;

struct Pty {
    int master = -1, slave = -1;
    std::string path;
    Pty() {
        char name[128] = {};
        termios raw{};
        cfmakeraw(&raw);
        if (openpty(&master, &slave, name, &raw, nullptr) == 0) path = name;
    }
    ~Pty() {
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
    }
};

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

std::size_t ReadAll(int fd, std::size_t expected) {
    std::size_t got = 0;
    char buf[65536];
    while (got < expected) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0) break;
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got += std::size_t(n);
    }
    return got;
}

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

}  // namespace

int main() {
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
