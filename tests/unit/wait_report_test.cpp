// The last wait's report, which the keyboard and line readers trust in
// place of a poll: it speaks for the latest wait only, and a reset between
// two runs in one process leaves nothing of the run before.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/process/wait.h"

namespace {

struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() { EXPECT_EQ(0, pipe2(fds, O_NONBLOCK | O_CLOEXEC)); }
    ~Pipe() {
        close(fds[0]);
        close(fds[1]);
    }
    int in() const { return fds[0]; }
};

// A look at the descriptor without sleeping, as the console's own waits do.
void LookAt(int fd) {
    WaitSet set;
    set.Watch(fd, POLLIN);
    set.timeoutMillis = 0;
    set.kind = WaitKind::Inner;
    Wait(set);
}

TEST(WaitReport, SpeaksForTheLatestWaitOnlyAndGoesWithAReset) {
    Pipe quiet, busy;
    ASSERT_EQ(1, write(busy.fds[1], "x", 1));

    LookAt(quiet.in());
    const uint64_t first = WaitGeneration();
    LastWaitReport q = LastWaitFor(quiet.in());
    EXPECT_TRUE(q.watched);
    EXPECT_EQ(q.asked, POLLIN);
    EXPECT_EQ(q.events, 0) << "found quiet";
    EXPECT_FALSE(LastWaitFor(busy.in()).watched) << "not in that wait's set";

    // Any later wait replaces the report: the quiet pipe is not vouched for.
    LookAt(busy.in());
    EXPECT_GT(WaitGeneration(), first);
    EXPECT_FALSE(LastWaitFor(quiet.in()).watched);
    EXPECT_TRUE(LastWaitFor(busy.in()).events & POLLIN);

    // A reset forgets the report, and the generation runs on: a reader's
    // note of the wait that found its descriptor dry matches no later wait.
    const uint64_t beforeReset = WaitGeneration();
    ResetWait();
    EXPECT_FALSE(LastWaitFor(busy.in()).watched);
    EXPECT_GT(WaitGeneration(), beforeReset);
    const uint64_t afterReset = WaitGeneration();
    LookAt(quiet.in());
    EXPECT_GT(WaitGeneration(), afterReset);
}

}  // namespace
