// Peak memory of whole door runs, from the kernel's account of the process
// (wait4's ru_maxrss): a short post, and one of fifty full lines.
// Target: at most 8 MiB.
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "bench/door_run.h"
#include "tools/bbs_files/bbs_tree.h"

namespace {

// Plays one caller's whole run, from the subject to the S key, and returns the peak wait4 reports
// for that child, in KiB as Linux counts ru_maxrss. The drop file is written anew per call; the
// rest of the tree carries over.
long PeakKiB(BbsTree& tree, const std::vector<std::string>& lines) {
    tree.WriteDropFile('1', SampleDropRecord());
    BenchCaller caller;
    const pid_t pid = StartDoor(tree.root(), caller, {"-N1", "-K250000"});
    if (lines.size() < 50) {
        if (!TypeUpToTheMenu(caller, lines)) BenchCaller::Fail("dialogue");
    } else {
        // After line 50 the menu comes by itself.
        if (!caller.WaitFor("abort")) BenchCaller::Fail("dialogue");
        caller.Send("Benchmark\r");
        for (std::size_t i = 0; i < lines.size(); ++i) {
            // WaitFor searches everything received so far, so the number must single out the
            // prompt: for i = 11 it seeks 12 before the colour code, which prompts 1 to 11 can't
            // match.
            if (!caller.WaitFor(std::to_string(i + 1) + "\x1b[0;34m>")) BenchCaller::Fail("dialogue");
            caller.Send(lines[i] + "\r");
        }
        if (!caller.WaitFor("Option? ")) BenchCaller::Fail("dialogue");
    }
    caller.Send("S");
    rusage usage{};
    const int code = WaitDoor(pid, &usage);
    // WaitDoor gives 128 plus the signal for a killed door, so signal 11 arrives as 139 and ends
    // the benchmark without a figure.
    if (code != 0) {
        std::fprintf(stderr, "door ended with %d\n", code);
        std::exit(2);
    }
    return usage.ru_maxrss;
}

}  // namespace

int main() {
    char pattern[] = "/tmp/tollnote-bench-XXXXXX";
    if (!mkdtemp(pattern)) BenchCaller::Fail("mkdtemp");
    BbsTree tree(std::string(pattern) + "/bbs");
    tree.WriteNodeConfig('1', *SampleNodeConfig());
    tree.WriteConferences({tree.Path("CONF1")});
    tree.CreateMessageBase("CONF1");

    const long shortPost = PeakKiB(tree, {"one line"});
    // Fifty is the smallest count that skips TypeUpToTheMenu and its closing empty line.
    const long fullPost = PeakKiB(tree, std::vector<std::string>(50, std::string(73, 'x')));
    std::filesystem::remove_all(pattern);

    std::printf("door_memory: peak resident set of a door run (ru_maxrss)\n");
    std::printf("  one-line post:       %6ld KiB (%.2f MiB)\n", shortPost, double(shortPost) / 1024);
    std::printf("  fifty 73-char lines: %6ld KiB (%.2f MiB)\n", fullPost, double(fullPost) / 1024);
    std::printf("  target: <= 8 MiB\n");
    return 0;
}
