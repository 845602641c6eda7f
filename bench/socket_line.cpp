// The caller on a socket: what telnet costs over a raw socket, beside a
// pty. For each line the door runs at its subject prompt (CPU per echoed
// key, a letter and Backspace in turn, each waited for) and at its menu
// (throughput of a long output: L lists the 49 lines of 73 characters
// before the last, over and over). The node's terminal is /dev/null (a plain log) for all three,
// so only the line differs. Medians of several runs, with the spread.
// Targets: telnet at most 1.1x the raw socket's CPU per key, at least 0.8x
// its throughput.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_bbs.h"
#include "bench/bench_stats.h"
#include "bench/pty_program.h"

namespace {

constexpr int KeysPerRun = 400;
constexpr int ListsPerRun = 60;
constexpr int Runs = 5;

enum class Kind { Pty, RawSocket, Telnet };
const char* const Names[] = {"pty (device)", "raw socket (fd:3)", "telnet socket (telnet:fd:3)"};

struct Call {
    pid_t door = -1;
    int caller = -1;  // the caller's end: the pty master or the client socket
    std::string received;
};

[[noreturn]] void Fail(const char* what) {
    std::perror(what);
    std::exit(2);
}

void ReadSome(Call& call, int waitMillis) {
    pollfd p{call.caller, POLLIN, 0};
    if (poll(&p, 1, waitMillis) <= 0) return;
    char buffer[16384];
    const ssize_t n = read(call.caller, buffer, sizeof buffer);
    if (n > 0) call.received.append(buffer, std::size_t(n));
}

bool WaitFor(Call& call, std::string_view needle, std::size_t from, int timeoutMillis = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMillis);
    while (call.received.find(needle, from) == std::string::npos) {
        if (std::chrono::steady_clock::now() > end) return false;
        ReadSome(call, 100);
    }
    return true;
}

void Send(const Call& call, std::string_view bytes) {
    if (write(call.caller, bytes.data(), bytes.size()) != ssize_t(bytes.size())) Fail("write");
}

// A connected pair over loopback TCP: the client's end and the accepted one.
void ConnectedSockets(int& client, int& accepted) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &size) != 0)
        Fail("listen");
    client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) Fail("connect");
    accepted = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener);
}

Call StartDoor(Kind kind, const std::string& home) {
    Call call;
    int lineFd = -1;
    std::string com;
    std::string slavePath;
    if (kind == Kind::Pty) {
        int slave = -1;
        char name[128] = {};
        if (openpty(&call.caller, &slave, name, nullptr, nullptr) != 0) Fail("openpty");
        termios t{};
        tcgetattr(slave, &t);
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
        fcntl(call.caller, F_SETFD, FD_CLOEXEC);
        fcntl(slave, F_SETFD, FD_CLOEXEC);
        lineFd = slave;
        com = name;
    } else {
        ConnectedSockets(call.caller, lineFd);
        com = kind == Kind::Telnet ? "telnet:fd:3" : "fd:3";
    }
    call.door = fork();
    if (call.door == 0) {
        setsid();
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        if (kind != Kind::Pty) dup2(lineFd, 3);
        setenv("PCEXPRESS", home.c_str(), 1);
        setenv("TOLLNOTE_COM1", com.c_str(), 1);
        execl(TOLLNOTE_BINARY, TOLLNOTE_BINARY, "-N1", "-K500", static_cast<char*>(nullptr));
        _exit(127);
    }
    // The pty's slave stays open here until the door has it; a socket's
    // accepted end is the BBS's copy.
    if (kind == Kind::Telnet) {
        // The answers inetutils telnet gives: character mode, binary both ways.
        using namespace std::string_literals;
        const std::string asked = "\xff\xfb\x01\xff\xfb\x03\xff\xfd\x03\xff\xfb\x00\xff\xfd\x00"s;
        if (!WaitFor(call, asked, 0)) Fail("no telnet negotiation");
        Send(call, "\xff\xfd\x01\xff\xfd\x03\xff\xfb\x03\xff\xfd\x00\xff\xfb\x00"s);
    }
    if (!WaitFor(call, "abort", 0)) Fail("no subject prompt");
    if (lineFd >= 0) close(lineFd);
    return call;
}

void EndDoor(Call& call) {
    kill(call.door, SIGKILL);
    waitpid(call.door, nullptr, 0);
    close(call.caller);
}

double CpuMicrosPerKey(Kind kind, const std::string& home) {
    Call call = StartDoor(kind, home);
    const int64_t before = CpuNanos(call.door);
    for (int i = 0; i < KeysPerRun; ++i) {
        const std::size_t from = call.received.size();
        const bool letter = i % 2 == 0;
        Send(call, letter ? "x" : "\x7f");
        if (!WaitFor(call, letter ? "x" : "\b \b", from, 5000)) {
            std::fprintf(stderr, "%s, key %d: no echo\n", Names[int(kind)], i);
            Fail("no echo");
        }
    }
    const int64_t after = CpuNanos(call.door);
    EndDoor(call);
    return double(after - before) / 1e3 / KeysPerRun;
}

// Megabytes a second the caller receives while L lists the message again
// and again, and the door's CPU per kilobyte of it.
struct Output {
    double megabytesPerSecond = 0, cpuMicrosPerKilobyte = 0;
};

Output ListThroughput(Kind kind, const std::string& home) {
    Call call = StartDoor(kind, home);
    Send(call, "Throughput\r");
    const std::string line(73, 'w');
    for (int i = 1; i <= 50; ++i) {
        if (!WaitFor(call, std::to_string(i) + "\x1b[0;34m>", 0)) Fail("no line prompt");
        Send(call, line + "\r");
    }
    std::size_t from = call.received.size();
    if (!WaitFor(call, "Option? ", from)) Fail("no menu");
    call.received.clear();
    const int64_t cpuBefore = CpuNanos(call.door);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < ListsPerRun; ++i) {
        // L lists 49 lines and comes back to the 50th; Enter there brings
        // the menu again.
        from = call.received.size();
        Send(call, "L");
        if (!WaitFor(call, "50\x1b[0;34m>", from)) Fail("no list");
        from = call.received.size();
        Send(call, "\r");
        if (!WaitFor(call, "Option? ", from)) Fail("no menu after the list");
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const int64_t cpuAfter = CpuNanos(call.door);
    const double bytes = double(call.received.size());
    EndDoor(call);
    return {bytes / seconds / 1e6, double(cpuAfter - cpuBefore) / 1e3 / (bytes / 1024)};
}

}  // namespace

int main() {
    signal(SIGPIPE, SIG_IGN);
    const BenchBbs bbs("socket");
    const std::string home = bbs.home();
    std::vector<double> cpu[3], rate[3], cpuPerKb[3];
    for (int r = 0; r < Runs; ++r)
        for (int k = 0; k < 3; ++k) {
            cpu[k].push_back(CpuMicrosPerKey(Kind(k), home));
            const Output o = ListThroughput(Kind(k), home);
            rate[k].push_back(o.megabytesPerSecond);
            cpuPerKb[k].push_back(o.cpuMicrosPerKilobyte);
        }
    std::printf("The caller's line: %d runs of %d echoed keys and of %d listings of 50 lines\n", Runs, KeysPerRun,
                ListsPerRun);
    Spread c[3], t[3], b[3];
    for (int k = 0; k < 3; ++k) {
        c[k] = SpreadOf(cpu[k]);
        t[k] = SpreadOf(rate[k]);
        b[k] = SpreadOf(cpuPerKb[k]);
        std::printf("%-28s  %6.1f us CPU a key (%.1f-%.1f)  %6.2f MB/s listed (%.2f-%.2f)  %5.1f us CPU a KB\n",
                    Names[k], c[k].median, c[k].low, c[k].high, t[k].median, t[k].low, t[k].high, b[k].median);
    }
    const int raw = int(Kind::RawSocket), telnet = int(Kind::Telnet);
    const double keyRatio = c[raw].median > 0 ? c[telnet].median / c[raw].median : 0;
    const double rateRatio = t[raw].median > 0 ? t[telnet].median / t[raw].median : 0;
    std::printf("telnet vs raw socket: CPU a key %.2fx (target <= 1.1x): %s; throughput %.2fx (target >= 0.8x): %s\n",
                keyRatio, keyRatio <= 1.1 ? "ok" : "OVER TARGET", rateRatio, rateRatio >= 0.8 ? "ok" : "UNDER TARGET");
    return 0;
}
