// no-leftovers COMMAND [ARG...]
//
// Runs the command (make test runs each suite's ctest this way) and, once
// it has ended, checks that nothing it started is still running. Daemons
// and front ends call setsid and clear their environment, so they are
// found by ancestry: this program is a child subreaper, and whatever the
// command leaves behind ends up as its child. Each one still there after a
// second's grace is listed with its PID and command line, killed by its
// PID, and the run fails (exit 1) even if the command passed. Otherwise the
// command's own exit status is returned.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// With read(2): a /proc file of a process that ends meanwhile fails with
// ESRCH, which is the end of it, not an error.
std::string ReadWhole(const std::string& path) {
    std::string out;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, std::size_t(n));
    close(fd);
    return out;
}

std::string CommandLineOf(pid_t pid) {
    std::string line = ReadWhole("/proc/" + std::to_string(pid) + "/cmdline");
    while (!line.empty() && line.back() == '\0') line.pop_back();
    for (char& c : line)
        if (c == '\0') c = ' ';
    return line;
}

// This process's children, their children and so on (each thread of a
// process keeps its own list of the children it forked).
std::vector<pid_t> Descendants() {
    std::vector<pid_t> all, parents{getpid()};
    for (std::size_t i = 0; i < parents.size(); ++i) {
        const std::string task = "/proc/" + std::to_string(parents[i]) + "/task";
        DIR* dir = opendir(task.c_str());
        if (!dir) continue;
        while (const dirent* e = readdir(dir)) {
            if (e->d_name[0] == '.') continue;
            std::istringstream list(ReadWhole(task + "/" + e->d_name + "/children"));
            for (pid_t child; list >> child;) {
                all.push_back(child);
                parents.push_back(child);
            }
        }
        closedir(dir);
    }
    return all;
}

// Zombies among this process's children are reaped; true if any child is left.
bool ReapAndLook() {
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    return !Descendants().empty();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: no-leftovers COMMAND [ARG...]\n");
        return 2;
    }
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        std::fprintf(stderr, "no-leftovers: cannot become a subreaper: %s\n", std::strerror(errno));
        return 2;
    }
    const pid_t command = fork();
    if (command < 0) {
        std::fprintf(stderr, "no-leftovers: fork: %s\n", std::strerror(errno));
        return 2;
    }
    if (command == 0) {
        execvp(argv[1], argv + 1);
        std::fprintf(stderr, "no-leftovers: %s: %s\n", argv[1], std::strerror(errno));
        _exit(127);
    }
    // The command's own status; orphans that end meanwhile are reaped too.
    int status = 0;
    for (;;) {
        const pid_t r = waitpid(-1, &status, 0);
        if (r == command) break;
        if (r < 0 && errno != EINTR) return 2;
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);

    const auto graceEnd = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (ReapAndLook() && std::chrono::steady_clock::now() < graceEnd)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::vector<pid_t> left = Descendants();
    if (left.empty()) return code;

    std::fprintf(stderr, "no-leftovers: %zu process%s of '%s' still running after it ended (killed now):\n",
                 left.size(), left.size() == 1 ? "" : "es", argv[1]);
    for (pid_t pid : left) std::fprintf(stderr, "  %d %s\n", int(pid), CommandLineOf(pid).c_str());
    for (pid_t pid : left) kill(pid, SIGKILL);
    while (waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
    }
    return 1;
}
