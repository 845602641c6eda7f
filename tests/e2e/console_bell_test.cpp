// A caller who types BELs: each is echoed and beeps on the node, and the
// beep takes none of the door's time. Under strace, the door's main line
// never starts a timed wait of 100 ms or more that runs out (a sleep for
// the beep) while it handles the ten BELs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/e2e/door_fixture.h"
#include "tests/support/syscall_trace.h"

using namespace door_test;

namespace {

// The timeout a wait was given, in milliseconds, from its strace line;
// -1 for a call that is no timed wait.
long WaitMillis(const TracedCall& call) {
    const std::string& line = call.line;
    if (call.syscall == "poll") {
        // poll([...], 2, 150)    = 0 (Timeout): strace pads before the " = "
        const std::size_t eq = line.rfind(" = ");
        const std::size_t close = eq == std::string::npos ? eq : line.find_last_not_of(' ', eq);
        if (close == std::string::npos || line[close] != ')') return -1;
        const std::size_t comma = line.rfind(", ", close);
        if (comma == std::string::npos) return -1;
        return std::strtol(line.c_str() + comma + 2, nullptr, 10);
    }
    if (call.syscall == "nanosleep" || call.syscall == "clock_nanosleep") {
        const std::size_t sec = line.find("tv_sec="), nsec = line.find("tv_nsec=");
        if (sec == std::string::npos || nsec == std::string::npos) return -1;
        return std::strtol(line.c_str() + sec + 7, nullptr, 10) * 1000 +
               std::strtol(line.c_str() + nsec + 8, nullptr, 10) / 1000000;
    }
    return -1;
}

TEST(ConsoleBell, TenTypedBelsNeverPutTheMainLineToSleep) {
    DoorBbs bbs;
    CallerLine line;
    TempDir logs;
    const std::string log = logs.path() + "/trace";
    // Without -f: the main line alone, with whole lines.
    DoorOptions traced =
        UnderStrace(bbs.Options({"-N1", "-K250000"}, &line), {}, log, "poll,ppoll,nanosleep,clock_nanosleep,readv", 8);
    traced.args.erase(traced.args.begin());  // "-f"
    DoorProcess door(traced);
    ASSERT_TRUE(line.WaitFor(SubjectPrompt(), 20000)) << door.LocalOutput();
    line.Drain(300);

    for (int i = 0; i < 10; ++i) {
        const std::size_t from = line.Received().size();
        line.Send("\a");
        ASSERT_TRUE(line.WaitFor("\a", 5000, from)) << "no echo for BEL " << i;
    }
    // The last BEL is handled whole once the next key is read.
    line.Send("\x1b");
    ASSERT_EQ(door.Wait(20000), 0) << door.LocalOutput();

    const std::vector<TracedCall> calls = ReadTrace(log);
    bool afterFirstBel = false;
    int bels = 0;
    for (const TracedCall& call : calls) {
        if (call.syscall == "readv" && call.line.find("\"\\7\"") != std::string::npos) {
            afterFirstBel = true;
            ++bels;
            continue;
        }
        if (call.syscall == "readv" && call.line.find("\"\\33\"") != std::string::npos) break;
        if (!afterFirstBel) continue;
        const long millis = WaitMillis(call);
        if (call.syscall == "nanosleep" || call.syscall == "clock_nanosleep")
            ADD_FAILURE() << "the main line slept: " << call.line;
        else if (millis >= 100 && call.result.rfind("0 (Timeout)", 0) == 0)
            ADD_FAILURE() << "a timed wait ran out: " << call.line;
    }
    EXPECT_EQ(bels, 10) << "the trace shows the BELs read";
}

}  // namespace
