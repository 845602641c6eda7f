// main() of the test programs. Two checks after every test:
// - nothing it started is still running: the test process is a subreaper,
//   so a leftover is one of its children; each is named in a failure of
//   the test that left it, then killed by its PID;
// - with TOLLNOTE_NO_SKIP=1 (CI, where every requirement is met) a skipped
//   test fails, with the reason it gave.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/process_tree.h"

namespace {

// What a test may leave for a moment: a process that is already ending
// (a tmux server told to quit, a writer whose reader is gone).
constexpr int GraceMillis = 3000;

class AfterEachTest : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo& test) override {
        const std::vector<pid_t> left = DescendantsLeftAfter(GraceMillis, 50);
        if (!left.empty()) {
            std::string names;
            for (pid_t pid : left) names += "\n  " + Describe(pid);
            ADD_FAILURE() << "still running after the test, killed now:" << names;
            EndEach(left, SIGKILL, 0);
        }
        const char* noSkip = std::getenv("TOLLNOTE_NO_SKIP");
        if (noSkip && std::string(noSkip) == "1" && test.result()->Skipped())
            ADD_FAILURE() << "skipped, but TOLLNOTE_NO_SKIP=1 says this machine has everything the test needs";
    }
};

}  // namespace

int main(int argc, char** argv) {
    BecomeSubreaper();
    ::testing::InitGoogleTest(&argc, argv);
    // Appended last, so it runs before the printer's report of the test.
    ::testing::UnitTest::GetInstance()->listeners().Append(new AfterEachTest);
    return RUN_ALL_TESTS();
}
