// The cost of a save against the size of the message base: the door run from
// the caller's S to the program's end, with HEADERS.DAT holding 10 and
// 1,000,000 records, side by side. Target: the large base at most 1.5 times
// the small one.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "bench/door_run.h"
#include "tools/bbs_files/bbs_tree.h"

namespace {

using Clock = std::chrono::steady_clock;

// A base of `count` one-line messages; MSGTEXT.DAT is as long as they need
// (sparse: the door never reads it).
void BuildBase(BbsTree& tree, int64_t count) {
    tree.WriteNodeConfig('1', *SampleNodeConfig());
    tree.WriteConferences({tree.Path("CONF1")});
    tree.CreateMessageBase("CONF1");
    std::ofstream headers(tree.Path("CONF1/MSGBASE/HEADERS.DAT"), std::ios::binary | std::ios::trunc);
    std::vector<MessageHeader> block(4096);
    for (int64_t done = 0; done < count;) {
        const int64_t n = std::min<int64_t>(count - done, int64_t(block.size()));
        for (int64_t i = 0; i < n; ++i) {
            MessageHeader& h = block[std::size_t(i)];
            h.To.assign("EALL");
            h.From.assign("Bench Caller");
            h.Subject.assign("filler");
            h.FirstLine.set(int32_t(done + i));
            h.LastLine.set(int32_t(done + i));
        }
        headers.write(reinterpret_cast<const char*>(block.data()), std::streamsize(n * int64_t(sizeof(MessageHeader))));
        done += n;
    }
    headers.close();
    std::filesystem::resize_file(tree.Path("CONF1/MSGBASE/MSGTEXT.DAT"), uintmax_t(count) * sizeof(TextLine));
}

double SaveMillis(BbsTree& tree) {
    tree.WriteDropFile('1', SampleDropRecord());
    BenchCaller caller;
    const pid_t pid = StartDoor(tree.root(), caller, {"-N1", "-K250000"});
    if (!TypeUpToTheMenu(caller, {"first line of the benchmark", "second line", "third"})) BenchCaller::Fail("dialogue");
    const auto start = Clock::now();
    caller.Send("S");
    rusage usage{};
    const int code = WaitDoor(pid, &usage);
    const double millis = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (code != 0) {
        std::fprintf(stderr, "door ended with %d\n", code);
        std::exit(2);
    }
    return millis;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 15;
    char pattern[] = "/tmp/tollnote-bench-XXXXXX";
    if (!mkdtemp(pattern)) BenchCaller::Fail("mkdtemp");
    const std::string root = pattern;
    BbsTree small(root + "/small"), large(root + "/large");
    BuildBase(small, 10);
    BuildBase(large, 1000000);

    std::vector<double> smallTimes, largeTimes;
    for (int i = 0; i < runs; ++i) {  // interleaved, so both see the same machine
        smallTimes.push_back(SaveMillis(small));
        largeTimes.push_back(SaveMillis(large));
    }
    std::filesystem::remove_all(root);

    const double s = Median(smallTimes), l = Median(largeTimes);
    std::printf("save_message: S to exit, median of %d runs\n", runs);
    std::printf("  HEADERS.DAT with        10 records: %8.2f ms (min %.2f)\n", s,
                *std::min_element(smallTimes.begin(), smallTimes.end()));
    std::printf("  HEADERS.DAT with 1,000,000 records: %8.2f ms (min %.2f)\n", l,
                *std::min_element(largeTimes.begin(), largeTimes.end()));
    std::printf("  ratio large/small: %.2f (target <= 1.5)\n", l / s);
    return 0;
}
