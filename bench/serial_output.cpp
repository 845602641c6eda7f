// Figures for the serial driver on a pty: throughput and write(2) calls when
// output is queued in blocks or byte by byte, and the CPU a held line costs
// while output waits for room.
#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/serial/serial_port.h"

namespace {

using Clock = std::chrono::steady_clock;

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Line {
    int master = -1;
    int slave = -1;  // held, so that the master never sees the line closed
    pid_t reader = -1;
};

// A pty whose master a child reads to the end, as a fast caller would.
Line OpenLine(bool startReader) {
    Line line;
    char name[128];
    if (openpty(&line.master, &line.slave, name, nullptr, nullptr) != 0) {
        std::perror("openpty");
        std::exit(1);
    }
    setenv("TOLLNOTE_COM1", name, 1);
    if (startReader) {
        line.reader = fork();
        if (line.reader == 0) {
            char buf[65536];
            while (read(line.master, buf, sizeof buf) > 0) {
            }
            _exit(0);
        }
    }
    return line;
}

void CloseLine(Line& line) {
    close(line.master);
    close(line.slave);
    if (line.reader > 0) {
        kill(line.reader, SIGTERM);
        waitpid(line.reader, nullptr, 0);
    }
}

void Throughput(const char* label, std::size_t total, std::size_t chunk) {
    Line line = OpenLine(true);
    ComHandle port = ComOpenKeep(0, 5000, 5000);
    if (!port) {
        std::printf("open failed: %u\n", ComError);
        std::exit(1);
    }
    std::vector<uint8_t> block(chunk, 'x');
    const uint64_t writesBefore = ComWriteCalls();
    const double cpuBefore = CpuSeconds();
    const auto start = Clock::now();
    for (std::size_t sent = 0; sent < total;) {
        while (ComTransFree(port) < chunk) ComWaitWritable(port, 1000);
        ComPutBlock(port, block.data(), chunk);
        ComPushOut(port);
        sent += chunk;
    }
    ComDrainOut(port, 182);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = CpuSeconds() - cpuBefore;
    const double writes = double(ComWriteCalls() - writesBefore);
    std::printf("%-34s %8.1f MB/s  %8.1f writes/MB  %5.2f s CPU for %zu MB\n", label,
                double(total) / 1e6 / seconds, writes / (double(total) / 1e6), cpu, total / 1000000);
    ComClose(port);
    CloseLine(line);
}

void HeldLine(int seconds) {
    Line line = OpenLine(false);
    ComHandle port = ComOpenKeep(0, 5000, 5000);
    if (!port) std::exit(1);
    tcflow(ComFd(port), TCOOFF);  // as if CTS were held low
    while (ComTransReady(port)) ComPutChar(port, 'y');
    const uint64_t writesBefore = ComWriteCalls();
    const double cpuBefore = CpuSeconds();
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    int waits = 0;
    while (Clock::now() < end) {
        ComWaitWritable(port, 250);
        ++waits;
    }
    std::printf("%-34s %5.3f s CPU in %d s, %d waits, %.0f write calls\n", "held line, full buffer",
                CpuSeconds() - cpuBefore, seconds, waits, double(ComWriteCalls() - writesBefore));
    ComClose(port);
    CloseLine(line);
}

}  // namespace

int main() {
    Throughput("5000-byte blocks", 50'000'000, 5000);
    Throughput("80-byte lines", 20'000'000, 80);
    Throughput("one byte, pushed each time", 2'000'000, 1);
    HeldLine(2);
    return 0;
}
