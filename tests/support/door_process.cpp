#include "tests/support/door_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "tests/support/fd_reading.h"
#include "tests/support/process_tree.h"
#include "tests/support/runnable_copy.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

int MillisSince(Clock::time_point start) {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// The parent's environment with the options' changes applied.
std::vector<std::string> BuildEnvironment(const DoorOptions& options) {
    std::map<std::string, std::optional<std::string>> merged;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        auto eq = entry.find('=');
        if (eq == std::string_view::npos) continue;
        merged[std::string(entry.substr(0, eq))] = std::string(entry.substr(eq + 1));
    }
    for (const auto& [name, value] : options.env) merged[name] = value;
    if (!options.preload.empty()) {
        std::string list;
        for (const auto& lib : options.preload) {
            if (!list.empty()) list += ':';
            list += RunnableCopy(lib);
        }
        merged["LD_PRELOAD"] = list;
    }
    std::vector<std::string> out;
    for (const auto& [name, value] : merged)
        if (value) out.push_back(name + "=" + *value);
    return out;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> ptrs;
    for (auto& s : strings) ptrs.push_back(s.data());
    ptrs.push_back(nullptr);
    return ptrs;
}

void WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Input larger than the pipe holds is fed by a detached grandchild, so that
// neither the test nor the door can block on the other.
void FeedInput(int fd, const std::string& bytes) {
    int capacity = fcntl(fd, F_GETPIPE_SZ);
    if (capacity > 0 && bytes.size() <= static_cast<std::size_t>(capacity)) {
        WriteAll(fd, bytes.data(), bytes.size());
        return;
    }
    pid_t feeder = fork();
    if (feeder == 0) {
        if (fork() == 0) {
            // Hold nothing but the input pipe: a stray pty master kept open
            // here would keep a caller's carrier up.
            if (fd > 0) close_range(0, static_cast<unsigned>(fd - 1), 0);
            close_range(static_cast<unsigned>(fd + 1), ~0U, 0);
            signal(SIGPIPE, SIG_DFL);
            WriteAll(fd, bytes.data(), bytes.size());
        }
        _exit(0);
    }
    if (feeder > 0) waitpid(feeder, nullptr, 0);
}

}  // namespace

DoorProcess::DoorProcess(const DoorOptions& options) {
    // Another user runs a copy: the build may lie where it cannot enter.
    const std::string program = options.runAsUid >= 0 ? RunnableCopy(options.program) : options.program;
    std::vector<std::string> argStrings{program};
    argStrings.insert(argStrings.end(), options.args.begin(), options.args.end());
    std::vector<std::string> envStrings = BuildEnvironment(options);
    std::vector<char*> argv = Pointers(argStrings);
    std::vector<char*> envp = Pointers(envStrings);

    int out[2], in[2] = {-1, -1};
    if (pipe2(out, O_CLOEXEC) != 0) return;
    bool feed = !options.stdinBytes.empty();
    if (feed && pipe2(in, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return;
    }

    pid_t pid = fork();
    if (pid == 0) {
        // A session of its own, without a controlling terminal: signals reach
        // the door only when a test sends them.
        setsid();
        int input = feed ? in[0] : open("/dev/null", O_RDONLY);
        dup2(input, 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        // Handed-over descriptors first move out of the way of each other.
        constexpr int Parked = 512;
        for (std::size_t i = 0; i < options.passFds.size(); ++i)
            dup2(options.passFds[i].second, Parked + int(i));
        close_range(3, Parked - 1, 0);
        for (std::size_t i = 0; i < options.passFds.size(); ++i)
            dup2(Parked + int(i), options.passFds[i].first);
        close_range(Parked, ~0U, 0);
        // Ignored signals and a blocked mask survive exec; the door must
        // start the way a BBS starts it.
        for (int sig : {SIGPIPE, SIGXFSZ, SIGHUP, SIGINT, SIGTERM, SIGQUIT, SIGCHLD})
            signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (!options.workingDir.empty() && chdir(options.workingDir.c_str()) != 0) {
            dprintf(2, "chdir %s: %s\n", options.workingDir.c_str(), strerror(errno));
            _exit(126);
        }
        if (options.runAsUid >= 0 &&
            (setgroups(0, nullptr) != 0 || setgid(gid_t(options.runAsUid)) != 0 ||
             setuid(uid_t(options.runAsUid)) != 0)) {
            dprintf(2, "run as uid %d: %s\n", options.runAsUid, strerror(errno));
            _exit(126);
        }
        execve(argv[0], argv.data(), envp.data());
        dprintf(2, "exec %s: %s\n", argv[0], strerror(errno));
        _exit(127);
    }
    close(out[1]);
    if (feed) close(in[0]);
    if (pid < 0) {
        close(out[0]);
        if (feed) close(in[1]);
        return;
    }
    pid_ = pid;
    outFd_ = out[0];
    fcntl(outFd_, F_SETFL, fcntl(outFd_, F_GETFL) | O_NONBLOCK);
    if (feed) {
        FeedInput(in[1], options.stdinBytes);
        close(in[1]);
    }
}

DoorProcess::~DoorProcess() {
    if (Running()) {
        // What it started goes with it (the tracee of strace, a program it
        // runs): each by its PID, the program first so that nothing of it
        // is left to restart anything.
        std::vector<pid_t> all{pid_};
        for (pid_t descendant : DescendantsOf(pid_)) all.push_back(descendant);
        EndEach(all, SIGKILL, 10000);
    }
    if (outFd_ >= 0) close(outFd_);
}

void DoorProcess::Signal(int signo) {
    if (pid_ > 0 && !status_) kill(pid_, signo);
}

void DoorProcess::Collect(int waitMillis) {
    if (outFd_ < 0) return;
    pollfd p{outFd_, POLLIN, 0};
    if (poll(&p, 1, waitMillis) <= 0) return;
    if (!ReadWaiting(outFd_, output_)) {  // every writer is gone
        close(outFd_);
        outFd_ = -1;
    }
}

bool DoorProcess::Running() {
    if (pid_ <= 0 || status_) return false;
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == 0) return true;
    if (r == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status)
                  : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                        : -1;
    } else {
        status_ = -1;  // not our child any more: nothing to wait for
    }
    return false;
}

std::optional<int> DoorProcess::Wait(int timeoutMillis) {
    auto start = Clock::now();
    while (Running()) {
        int left = timeoutMillis - MillisSince(start);
        if (left <= 0) return std::nullopt;
        if (outFd_ >= 0) {
            Collect(left < 20 ? left : 20);
        } else {
            usleep(5000);
        }
    }
    // Everything the door wrote before it ended; a descendant that still
    // holds the pipe must not stall the test.
    auto end = Clock::now();
    while (outFd_ >= 0 && MillisSince(end) < 1000) Collect(50);
    return status_;
}

const std::string& DoorProcess::LocalOutput() {
    Collect(0);
    return output_;
}

DoorResult RunDoor(const DoorOptions& options, int timeoutMillis) {
    DoorProcess door(options);
    DoorResult result;
    auto code = door.Wait(timeoutMillis);
    if (!code) ADD_FAILURE() << options.program << " still running after " << timeoutMillis << " ms";
    result.exitCode = code.value_or(-1);
    result.localOutput = door.LocalOutput();
    return result;
}
