/*
 * Wraps a program's options in an strace command line and turns the log of such a run into calls
 * that can be searched. UnderStrace prepares the run, ReadTrace parses its log, and WhenOf and
 * CountOf work on the parsed calls. A number from WhenOf can serve as Injection::when in a further
 * run.
 */
#include "tests/support/syscall_trace.h"

#include <cstdlib>
#include <fstream>

DoorOptions UnderStrace(const DoorOptions& options, const std::vector<Injection>& faults, const std::string& log,
                        const std::string& traced, int shownBytes) {
    DoorOptions o = options;
    o.program = StraceProgram;
    o.args = {"-f", "-y", "-s", std::to_string(shownBytes), "-o", log.empty() ? "/dev/null" : log, "-e", "trace=" + traced};
    for (const Injection& fault : faults) {
        std::string injection = "inject=" + fault.syscall + ":" + fault.action;
        if (fault.when > 0) injection += ":when=" + std::to_string(fault.when);
        o.args.push_back("-e");
        o.args.push_back(injection);
    }
    o.args.push_back(options.program);
    o.args.insert(o.args.end(), options.args.begin(), options.args.end());
    // Options parsed later win, so this comes after whatever the run sets.
    const auto set = o.env.find("ASAN_OPTIONS");
    // An entry in the options, even one without a value, keeps the inherited variable from being
    // consulted; "a=1" becomes "a=1:detect_leaks=0".
    std::string asan = set != o.env.end() && set->second ? *set->second : "";
    if (set == o.env.end())
        if (const char* inherited = std::getenv("ASAN_OPTIONS")) asan = inherited;
    o.env["ASAN_OPTIONS"] = asan + (asan.empty() ? "" : ":") + "detect_leaks=0";
    return o;
}

std::vector<TracedCall> ReadTrace(const std::string& log) {
    // Lines look like: 1234  pwrite64(5</tmp/x/MSGTEXT.DAT>, ""..., 81, 162) = 81
    std::vector<TracedCall> calls;
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        std::size_t start = line.find_first_not_of("0123456789 ");
        if (start == std::string::npos) continue;
        const std::size_t paren = line.find('(', start);
        // A "+++" line can hold a parenthesis too, as in "killed by SIGABRT (core dumped)", so the
        // parenthesis alone does not mark a call.
        if (paren == std::string::npos || line.compare(start, 3, "+++") == 0) continue;
        TracedCall call;
        call.line = line;
        call.syscall = line.substr(start, paren - start);
        // The '<' must come before the first ',' or ')', or a path in a later argument would be
        // taken for the first one's.
        const std::size_t open = line.find('<', paren), close = line.find('>', paren);
        if (open != std::string::npos && close != std::string::npos && open < close &&
            line.find_first_of(",)", paren) > open) {
            const std::string path = line.substr(open + 1, close - open - 1);
            // Without a slash, rfind gives npos, and npos + 1 wraps to 0, so the whole name is
            // kept.
            call.file = path.substr(path.rfind('/') + 1);
        }
        const std::size_t eq = line.rfind(" = ");
        if (eq != std::string::npos) call.result = line.substr(eq + 3);
        calls.push_back(call);
    }
    return calls;
}

int WhenOf(const std::vector<TracedCall>& calls, const std::string& syscall, const std::string& file,
           int occurrence) {
    int ofKind = 0, onFile = 0;
    for (const TracedCall& call : calls) {
        if (call.syscall != syscall) continue;
        ++ofKind;
        // With closes on A, B, A, the second on A returns 3.
        if (call.file == file && ++onFile == occurrence) return ofKind;
    }
    return 0;
}

int CountOf(const std::vector<TracedCall>& calls, const std::string& syscall, const std::string& file) {
    int n = 0;
    for (const TracedCall& call : calls)
        if (call.syscall == syscall && call.file == file) ++n;
    return n;
}
