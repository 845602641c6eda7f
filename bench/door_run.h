// One door run on a pty caller line for the benchmarks: start build/tollnote
// the way the BBS does, type as the caller, and collect its resource use.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

class BenchCaller {
public:
    BenchCaller() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) Fail("pty");
        slavePath_ = ptsname(master_);
        // Held open so the raw settings stay until the door opens the line.
        slave_ = open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios t{};
        tcgetattr(slave_, &t);
        cfmakeraw(&t);
        tcsetattr(slave_, TCSANOW, &t);
    }
    ~BenchCaller() {
        if (master_ >= 0) close(master_);
        if (slave_ >= 0) close(slave_);
    }
    const std::string& slavePath() const { return slavePath_; }

    bool WaitFor(std::string_view needle, int timeoutMillis = 20000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMillis);
        while (received_.find(needle) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, int(left.count())) <= 0) continue;
            char buf[4096];
            const ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0) return false;
            received_.append(buf, std::size_t(n));
        }
        return true;
    }
    void Send(std::string_view keys) {
        if (write(master_, keys.data(), keys.size()) != ssize_t(keys.size())) Fail("write to the line");
    }
    // For a benchmark that watches several lines at once: the master, one
    // read of what is there, and all that was read so far.
    int fd() const { return master_; }
    bool ReadOnce() {
        char buf[4096];
        const ssize_t n = read(master_, buf, sizeof buf);
        if (n > 0) received_.append(buf, std::size_t(n));
        return n > 0;
    }
    const std::string& received() const { return received_; }
    void Drain() {
        char buf[4096];
        pollfd p{master_, POLLIN, 0};
        while (poll(&p, 1, 0) > 0 && read(master_, buf, sizeof buf) > 0) {}
    }

    [[noreturn]] static void Fail(const char* what) {
        std::perror(what);
        std::exit(2);
    }

private:
    int master_ = -1, slave_ = -1;
    std::string slavePath_;
    std::string received_;
};

// The door the benchmarks run: build/tollnote, or TOLLNOTE_BENCH_DOOR (an
// older build, to measure a change against it).
inline const char* DoorBinary() {
    const char* other = std::getenv("TOLLNOTE_BENCH_DOOR");
    return other && *other ? other : TOLLNOTE_BINARY;
}

// Starts the door with the BBS in `home` (a host path) on the caller's line.
inline pid_t StartDoor(const std::string& home, const BenchCaller& caller, std::vector<std::string> args) {
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        setenv("PCEXPRESS", home.c_str(), 1);
        setenv("TOLLNOTE_COM1", caller.slavePath().c_str(), 1);
        std::vector<char*> argv{const_cast<char*>(DoorBinary())};
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(DoorBinary(), argv.data());
        _exit(127);
    }
    return pid;
}

inline int WaitDoor(pid_t pid, rusage* usage) {
    int status = 0;
    while (wait4(pid, &status, 0, usage) < 0) {}
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Subject, the lines and an empty line: the caller is then at the menu.
inline bool TypeUpToTheMenu(BenchCaller& caller, const std::vector<std::string>& lines) {
    if (!caller.WaitFor("abort")) return false;
    caller.Send("Benchmark\r");
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!caller.WaitFor(std::to_string(i + 1) + "\x1b[0;34m>")) return false;
        caller.Send(lines[i] + "\r");
    }
    if (!caller.WaitFor(std::to_string(lines.size() + 1) + "\x1b[0;34m>")) return false;
    caller.Send("\r");
    return caller.WaitFor("Option? ");
}
