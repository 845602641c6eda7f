// The wait's standing duties (the local screen's pending frame, the carrier
// watchdog): a duty that wakes a sleep is served and the sleep goes on to
// its waiter's own deadline; the waiter's descriptors still end it at once.
// The last wait's report, which the keyboard and line readers trust in place
// of a poll: it speaks for the latest wait only, and a reset between two
// runs in one process leaves nothing of the run before.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>

#include "platform/process/wait.h"

namespace {

using Clock = std::chrono::steady_clock;

struct DutyPipe {
    int fds[2] = {-1, -1};
    DutyPipe() { EXPECT_EQ(0, pipe2(fds, O_NONBLOCK | O_CLOEXEC)); }
    ~DutyPipe() {
        close(fds[0]);
        close(fds[1]);
    }
    void Poke() const { EXPECT_EQ(1, write(fds[1], "x", 1)); }
};

// One duty at a time, reached through these.
const DutyPipe* dutyPipe = nullptr;
int dutyTimeout = -1;
int runs = 0;
int wokenRuns = 0;

DutyWake TestWake() { return DutyWake{dutyPipe ? dutyPipe->fds[0] : -1, POLLIN, dutyTimeout}; }

void TestRun(short revents) {
    ++runs;
    if (!(revents & POLLIN)) return;
    ++wokenRuns;
    char buffer[16];
    while (read(dutyPipe->fds[0], buffer, sizeof buffer) > 0) {
    }
}

class WaitDuties : public ::testing::Test {
protected:
    void Install(DutyServes serves) {
        dutyPipe = &duty;
        handle = AddWaitDuty(WaitDuty{TestWake, TestRun, serves});
        ASSERT_GE(handle, 0);
    }
    void TearDown() override {
        RemoveWaitDuty(handle);
        handle = -1;
        dutyPipe = nullptr;
        dutyTimeout = -1;
        runs = wokenRuns = 0;
    }
    // Waits on the waiter's own pipe for timeoutMillis; returns Wait's result.
    int WaitOnOwn(int timeoutMillis, WaitKind kind = WaitKind::Run) {
        WaitSet set;
        set.Watch(own.fds[0], POLLIN);
        set.timeoutMillis = timeoutMillis;
        set.kind = kind;
        return Wait(set);
    }
    long MillisSince(Clock::time_point start) {
        return long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    }
    DutyPipe duty, own;
    WaitDutyHandle handle = -1;
};

TEST_F(WaitDuties, ADutyThatWakesTheSleepIsServedAndTheWaiterSleepsOn) {
    Install(DutyServes::WaitsThatMayEnd);
    duty.Poke();
    const auto start = Clock::now();
    EXPECT_EQ(0, WaitOnOwn(200));
    EXPECT_GE(MillisSince(start), 190) << "the waiter's own timeout is kept";
    EXPECT_EQ(wokenRuns, 1);
}

TEST_F(WaitDuties, ADutysDeadlineWakesItWithoutEndingTheWait) {
    Install(DutyServes::WaitsThatMayEnd);
    dutyTimeout = 20;
    const auto start = Clock::now();
    EXPECT_EQ(0, WaitOnOwn(200));
    EXPECT_GE(MillisSince(start), 190);
    EXPECT_GE(runs, 3) << "served on its own deadline, again and again";
    EXPECT_EQ(wokenRuns, 0);
}

namespace {

// A duty whose descriptor stays ready (a slow terminal's room, say) wakes
// every pass; it counts the passes served after the waiter's deadline.
Clock::time_point firstWake;
bool woke = false;
int lateRuns = 0;
constexpr int WaiterMillis = 100;

DutyWake BusyWake() {
    if (!woke) firstWake = Clock::now();
    woke = true;
    return DutyWake{dutyPipe->fds[0], POLLIN, -1};
}

void BusyRun(short) {
    ++runs;
    // The wait took its deadline before the first wake: a run later than
    // that plus the waiter's timeout is past the deadline.
    if (Clock::now() > firstWake + std::chrono::milliseconds(WaiterMillis)) ++lateRuns;
    if (lateRuns == 20) {  // let a wait that missed its deadline end after all
        char buffer[16];
        while (read(dutyPipe->fds[0], buffer, sizeof buffer) > 0) {
        }
    }
}

}  // namespace

TEST_F(WaitDuties, TheDeadlineEndsTheWaitOnAPassWhereADutyWokeToo) {
    dutyPipe = &duty;
    woke = false;
    lateRuns = 0;
    handle = AddWaitDuty(WaitDuty{BusyWake, BusyRun, DutyServes::WaitsThatMayEnd});
    duty.Poke();
    EXPECT_EQ(0, WaitOnOwn(WaiterMillis));
    EXPECT_GE(runs, 2) << "the duty kept waking the sleep";
    EXPECT_LE(lateRuns, 1) << "the wait went on past its deadline while the duty woke it";
}

TEST_F(WaitDuties, TheWaitersDescriptorEndsTheWaitAtOnce) {
    Install(DutyServes::WaitsThatMayEnd);
    dutyTimeout = 20;
    own.Poke();
    const auto start = Clock::now();
    EXPECT_EQ(1, WaitOnOwn(5000));
    EXPECT_LT(MillisSince(start), 1000);
    EXPECT_EQ(runs, 1) << "a duty still runs after every sleep";
}

TEST_F(WaitDuties, DutiesServeOnlyTheWaitsTheyAreFor) {
    // The file send's waits leave signals for later: the watchdog leaves
    // them alone, and so do the exit path's inner waits.
    Install(DutyServes::WaitsThatMayEnd);
    duty.Poke();
    EXPECT_EQ(0, WaitOnOwn(30, WaitKind::SignalsLater));
    EXPECT_EQ(0, WaitOnOwn(30, WaitKind::Inner));
    EXPECT_EQ(runs, 0);
    // The screen's duties serve every wait that draws, never an inner one.
    Install(DutyServes::WaitsThatDraw);
    EXPECT_EQ(0, WaitOnOwn(30, WaitKind::Inner));
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(0, WaitOnOwn(30, WaitKind::SignalsLater));
    EXPECT_EQ(wokenRuns, 1);
}

TEST_F(WaitDuties, ADutyRegisteredTwiceIsOneDuty) {
    Install(DutyServes::WaitsThatMayEnd);
    const WaitDutyHandle first = handle;
    Install(DutyServes::WaitsThatMayEnd);
    EXPECT_EQ(first, handle);
    dutyTimeout = 0;
    EXPECT_EQ(0, WaitOnOwn(0));
    EXPECT_EQ(runs, 1) << "run once per sleep, not once per registration";
}

// A look at the descriptor without sleeping, as the console's own waits do.
void LookAt(int fd) {
    WaitSet set;
    set.Watch(fd, POLLIN);
    set.timeoutMillis = 0;
    set.kind = WaitKind::Inner;
    Wait(set);
}

TEST(WaitReport, SpeaksForTheLatestWaitOnlyAndGoesWithAReset) {
    DutyPipe quiet, busy;
    busy.Poke();

    LookAt(quiet.fds[0]);
    const uint64_t first = WaitGeneration();
    LastWaitReport q = LastWaitFor(quiet.fds[0]);
    EXPECT_TRUE(q.watched);
    EXPECT_EQ(q.asked, POLLIN);
    EXPECT_EQ(q.events, 0) << "found quiet";
    EXPECT_FALSE(LastWaitFor(busy.fds[0]).watched) << "not in that wait's set";

    // Any later wait replaces the report: the quiet pipe is not vouched for.
    LookAt(busy.fds[0]);
    EXPECT_GT(WaitGeneration(), first);
    EXPECT_FALSE(LastWaitFor(quiet.fds[0]).watched);
    EXPECT_TRUE(LastWaitFor(busy.fds[0]).events & POLLIN);

    // A reset forgets the report, and the generation runs on: a reader's
    // note of the wait that found its descriptor dry matches no later wait.
    const uint64_t beforeReset = WaitGeneration();
    ResetWait();
    EXPECT_FALSE(LastWaitFor(busy.fds[0]).watched);
    EXPECT_GT(WaitGeneration(), beforeReset);
    const uint64_t afterReset = WaitGeneration();
    LookAt(quiet.fds[0]);
    EXPECT_GT(WaitGeneration(), afterReset);
}

}  // namespace
