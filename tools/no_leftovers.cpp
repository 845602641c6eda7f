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
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tests/support/process_tree.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: no-leftovers COMMAND [ARG...]\n");
        return 2;
    }
    BecomeSubreaper();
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

    const std::vector<pid_t> left = DescendantsLeftAfter(1000, 20);
    if (left.empty()) return code;

    std::fprintf(stderr, "no-leftovers: %zu process%s of '%s' still running after it ended (killed now):\n",
                 left.size(), left.size() == 1 ? "" : "es", argv[1]);
    for (pid_t pid : left) std::fprintf(stderr, "  %d %s\n", int(pid), CommandLineOf(pid).c_str());
    EndEach(left, SIGKILL, 0);
    return 1;
}
