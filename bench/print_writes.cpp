// The output path on a pty as the caller's line: write(2) calls per Print
// of the door's typical texts (target 1), and the throughput of a long
// output against cat of the same bytes into the same kind of pty (target:
// at least half of cat's).
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "bench/raw_pty.h"
#include "console/output.h"
#include "platform/serial/serial_port.h"
#include "session/session_start.h"
#include "session/session_state.h"
#include "tools/bbs_files/bbs_tree.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t LineLength = 200;
constexpr int LongOutputLines = 50000;  // 10 MB

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void WritesPerPrint() {
    struct Text {
        const char* what;
        std::string text;
        bool line;
    };
    const Text texts[] = {
        {"cost line", "|52Posting this EALL message will cost you |53500000|52 upload-bytes.", true},
        {"ruler", "|54    (|53*-------*-------*-------*-------*-------*-------*-------*-------*-------*|54)",
         true},
        {"To line", "     |51To|54: (|53Enter|54)|51=|54'|53ALL|54'|51? |52EALL", true},
        {"Subject prompt", "|51Subject|54: (|53Blank|54)|51=|53abort|51? |52", false},
        {"Saving", "|52Saving ... ", false},
        {"typed character", "x", false},
        {"line end", "", true},
        {"a 255-character text", std::string(255, '#'), false},
    };
    std::printf("write(2) calls per Print on a pty (target 1)\n");
    int worst = 0;
    for (const Text& t : texts) {
        const uint64_t before = ComWriteCalls();
        if (t.line)
            PrintLn(t.text);
        else
            Print(t.text);
        const int calls = int(ComWriteCalls() - before);
        worst = std::max(worst, calls);
        std::printf("  %-24s %d\n", t.what, calls);
    }
    std::printf("  worst: %d  %s\n", worst, worst <= 1 ? "ok" : "OVER TARGET");
}

double DoorThroughput(int master) {
    const std::string text(LineLength, '#');
    const std::size_t total = LongOutputLines * (LineLength + 2);
    std::size_t got = 0;
    std::thread reader([&] { got = ReadAll(master, total); });
    const auto start = Clock::now();
    for (int i = 0; i < LongOutputLines; ++i) PrintLn(text);
    // What the key wait does before it sleeps: hand over what is queued.
    while (ComOutputPending(ComPort)) ComWaitWritable(ComPort, 1000);
    reader.join();
    const double s = Seconds(start);
    return got == total ? double(total) / s : 0;
}

double CatThroughput() {
    Pty pty;
    if (pty.master < 0) return 0;
    char file[] = "/tmp/tollnote-cat-XXXXXX";
    const int fd = mkstemp(file);
    const std::string line = std::string(LineLength, '#') + "\r\n";
    for (int i = 0; i < LongOutputLines; ++i) (void)!write(fd, line.data(), line.size());
    close(fd);
    const std::size_t total = LongOutputLines * line.size();
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pty.slave, 1);
        execlp("cat", "cat", file, static_cast<char*>(nullptr));
        _exit(127);
    }
    const std::size_t got = ReadAll(pty.master, total);
    waitpid(pid, nullptr, 0);
    const double s = Seconds(start);
    unlink(file);
    return got == total ? double(total) / s : 0;
}

}  // namespace

int main() {
    Pty line;
    if (line.master < 0) return 1;
    setenv("TOLLNOTE_COM1", line.path.c_str(), 1);
    Session.LocalMode = false;
    Session.CarrierCheck = true;
    Session.AnsiEnabled = true;
    Drop.PortNumber = 1;
    const std::unique_ptr<NodeConfig> config = SampleNodeConfig();
    Node = *config;
    OpenCallerPort();
    if (ComPort == nullptr) return 1;

    std::thread reader([&] { ReadAll(line.master, SIZE_MAX); });
    WritesPerPrint();
    // Lets the reader empty the line, then stops it with a hang-up-free end.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    reader.detach();

    // Best of three runs each, so that other work on the machine counts less.
    ComClose(ComPort);
    double door = 0, cat = 0;
    for (int run = 0; run < 3; ++run) {
        Pty fresh;
        setenv("TOLLNOTE_COM1", fresh.path.c_str(), 1);
        OpenCallerPort();
        door = std::max(door, DoorThroughput(fresh.master));
        ComClose(ComPort);
        cat = std::max(cat, CatThroughput());
    }
    std::printf("Long output through a pty (%d lines of %zu characters, best of 3)\n", LongOutputLines,
                LineLength);
    std::printf("  PrintLn: %8.1f MB/s\n  cat:     %8.1f MB/s\n", door / 1e6, cat / 1e6);
    std::printf("  ratio:   %8.2f of cat  %s\n", cat > 0 ? door / cat : 0,
                cat > 0 && door / cat >= 0.5 ? "ok" : "UNDER TARGET");
    std::fflush(stdout);
    std::_Exit(0);  // the detached reader still holds the first line
}
