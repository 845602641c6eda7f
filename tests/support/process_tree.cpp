/*
 * Finds, describes, waits for and ends processes by reading /proc and calling waitpid. ChildrenOf
 * reads one generation, DescendantsOf repeats it down the tree, and Gone decides whether a single
 * PID has ended. AwaitGone polls Gone over a list, and both DescendantsLeftAfter and EndEach build
 * on it. BecomeSubreaper has to come before a child ends and leaves processes behind, or those go
 * to another parent and drop out of the descent from this process. Processes come and go during a
 * scan, so an unreadable /proc file counts as empty.
 */
#include "tests/support/process_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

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

// Fields of /proc/PID/stat after the command name, which may hold spaces
// and parentheses: state is the first, ppid the second, session the fourth.
std::vector<std::string> StatFields(pid_t pid) {
    const std::string stat = ReadWhole("/proc/" + std::to_string(pid) + "/stat");
    // The last parenthesis ends the name: "42 (a) b) S 1 42 40" gives S, 1, 42, 40, so the session
    // 40 is at index 3.
    const auto close = stat.rfind(')');
    std::vector<std::string> fields;
    if (close == std::string::npos) return fields;
    std::istringstream rest(stat.substr(close + 1));
    for (std::string f; rest >> f;) fields.push_back(f);
    return fields;
}

std::vector<pid_t> NumberedEntries(const std::string& dir) {
    std::vector<pid_t> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d)) {
            char* end = nullptr;
            const long n = std::strtol(e->d_name, &end, 10);
            // Takes whole positive numbers: "123" passes, while "self", "." and "12a" do not.
            if (n > 0 && end && *end == '\0') out.push_back(pid_t(n));
        }
        closedir(d);
    }
    return out;
}

}  // namespace

void BecomeSubreaper() { prctl(PR_SET_CHILD_SUBREAPER, 1); }

std::string CommandLineOf(pid_t pid) {
    // Arguments end in NUL bytes, so "ls\0-l\0" loses its last one and becomes "ls -l".
    std::string line = ReadWhole("/proc/" + std::to_string(pid) + "/cmdline");
    while (!line.empty() && line.back() == '\0') line.pop_back();
    for (char& c : line)
        if (c == '\0') c = ' ';
    return line;
}

// A process that ends before the first read leaves just its PID in the line. A zombie still has
// its name and state but an empty command line.
std::string Describe(pid_t pid) {
    const std::string stat = ReadWhole("/proc/" + std::to_string(pid) + "/stat");
    const auto open = stat.find('('), close = stat.rfind(')');
    const auto fields = StatFields(pid);
    std::string line = std::to_string(pid);
    if (open != std::string::npos && close != std::string::npos && fields.size() > 1)
        line += " (" + stat.substr(open + 1, close - open - 1) + ", state " + fields[0] + ", parent " + fields[1] + ")";
    const std::string command = CommandLineOf(pid);
    if (!command.empty()) line += " " + command;
    return line;
}

std::vector<pid_t> ChildrenOf(pid_t pid) {
    // Each thread has its own list of the children it forked.
    std::vector<pid_t> children;
    const std::string task = "/proc/" + std::to_string(pid) + "/task";
    for (pid_t tid : NumberedEntries(task)) {
        std::istringstream list(ReadWhole(task + "/" + std::to_string(tid) + "/children"));
        for (pid_t child; list >> child;) children.push_back(child);
    }
    return children;
}

std::vector<pid_t> DescendantsOf(pid_t pid) {
    std::vector<pid_t> all = ChildrenOf(pid);
    // The list grows while it is walked, hence the index: push_back may move the elements and
    // would break an iterator. If 10 has children 11 and 12, and 11 has child 13, the result is
    // 11, 12, 13.
    for (std::size_t i = 0; i < all.size(); ++i)
        for (pid_t grandchild : ChildrenOf(all[i])) all.push_back(grandchild);
    return all;
}

std::vector<pid_t> SessionMembers(pid_t sid) {
    std::vector<pid_t> members;
    for (pid_t pid : NumberedEntries("/proc")) {
        const auto fields = StatFields(pid);
        if (fields.size() > 3 && std::strtol(fields[3].c_str(), nullptr, 10) == sid) members.push_back(pid);
    }
    return members;
}

bool Gone(pid_t pid) {
    // To waitpid and kill, zero and negative numbers mean groups of processes, so they stop here.
    if (pid <= 0) return true;
    int status = 0;
    // Reaping uses up the exit status: a later waitpid for this child fails with ECHILD. Asking
    // Gone again still gives true, by way of the ESRCH test below.
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return true;
    if (r < 0 && errno == ECHILD) {
        // Not ours: gone when it no longer exists or has ended (a zombie
        // that its parent reaps, or this process once it is an orphan).
        if (kill(pid, 0) != 0 && errno == ESRCH) return true;
        const auto fields = StatFields(pid);
        // No fields means it ended between kill and the read.
        return fields.empty() || fields[0] == "Z" || fields[0] == "X";
    }
    return false;
}

std::vector<pid_t> AwaitGone(const std::vector<pid_t>& pids, int timeoutMillis) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMillis);
    std::vector<pid_t> left = pids;
    for (;;) {
        std::vector<pid_t> still;
        for (pid_t pid : left)
            if (!Gone(pid)) still.push_back(pid);
        left = still;
        // The time is looked at after a full pass, so a timeout of 0 still checks every PID once.
        if (left.empty() || std::chrono::steady_clock::now() >= deadline) return left;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::vector<pid_t> DescendantsLeftAfter(int graceMillis, int pollMillis) {
    const auto graceEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMillis);
    std::vector<pid_t> left = DescendantsOf(getpid());
    while (!left.empty() && std::chrono::steady_clock::now() < graceEnd) {
        // The result is dropped on purpose: the tree is searched afresh below, which also finds
        // processes started during the wait. This call may run past the end of the grace by up to
        // about pollMillis.
        AwaitGone(left, pollMillis);
        std::vector<pid_t> alive;
        for (pid_t pid : DescendantsOf(getpid()))
            if (!Gone(pid)) alive.push_back(pid);
        left = alive;
    }
    return left;
}

std::vector<std::string> EndEach(const std::vector<pid_t>& pids, int signo, int boundMillis) {
    // Everyone is signalled before any waiting, so the list shares one bound instead of taking it
    // in turn.
    for (pid_t pid : pids)
        if (!Gone(pid)) kill(pid, signo);
    std::vector<std::string> killed;
    for (pid_t pid : AwaitGone(pids, boundMillis)) {
        // Described before the SIGKILL, while the command line can still be read.
        killed.push_back(Describe(pid));
        kill(pid, SIGKILL);
    }
    // A SIGKILL is never refused; a process in the kernel may take a moment.
    AwaitGone(pids, 10000);
    return killed;
}
