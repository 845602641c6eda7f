// Every way a started session ends: signals, the caller hanging up, a drop
// file held by another program, the clock across midnight, output still
// queued. Whatever the end, the drop file goes back and the line is handed
// back with its settings.
#include <signal.h>

#include "tests/e2e/session_fixture.h"

namespace {

using namespace session_e2e;

class SessionExitRun : public SessionRun {
protected:
    DoorOptions ProbeOptions(std::vector<std::string> args) { return Options(std::move(args), ProbeProgram); }
};

TEST_F(SessionExitRun, SignalsAndHangupWriteTheDropFileBack) {
    const struct {
        const char* name;
        int signo;  // 0: the caller hangs up
        int code;
        std::string message;
    } cases[] = {
        {"SIGHUP", SIGHUP, 99, "No carrier or carrier lost..."},
        {"SIGTERM", SIGTERM, 1, "Stopped by signal SIGTERM."},
        {"SIGINT", SIGINT, 1, "Stopped by signal SIGINT."},
        {"SIGQUIT", SIGQUIT, 1, "Stopped by signal SIGQUIT."},
        {"hang-up", 0, 99, "No carrier or carrier lost..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionBbs run;
        run.WriteNode();
        const auto before = run.DropBytes();
        CallerLine caller;
        const termios settingsBefore = LineSettings(caller);
        DoorOptions o = run.Options({"-N1", "-T20", "-K500"}, &caller);
        o.program = ProbeProgram;
        clock.Apply(o);
        DoorProcess door(o);
        ASSERT_TRUE(WaitForOutput(door, "Session started.")) << door.LocalOutput();
        if (c.signo) {
            door.Signal(c.signo);
        } else {
            caller.Hangup();
        }
        EXPECT_EQ(door.Wait(), c.code);
        const std::string out = door.LocalOutput();
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        if (c.code == 99) {
            EXPECT_NE(out.find("Error code: 99"), std::string::npos) << out;
        }
        EXPECT_EQ(out.find("Draining Out Buffer..."), std::string::npos) << out;  // the line was idle
        const auto after = run.DropBytes();
        EXPECT_EQ(TimeLeftOf(after), 20);
        EXPECT_EQ(WithoutTimeLeft(after), WithoutTimeLeft(before));
        if (c.signo) {
            const termios settingsAfter = LineSettings(caller);
            EXPECT_EQ(settingsAfter.c_lflag, settingsBefore.c_lflag);
            EXPECT_EQ(settingsAfter.c_oflag, settingsBefore.c_oflag);
            EXPECT_EQ(settingsAfter.c_iflag, settingsBefore.c_iflag);
            EXPECT_EQ(settingsAfter.c_cflag & ~tcflag_t(HUPCL), settingsBefore.c_cflag & ~tcflag_t(HUPCL));
        }
    }
}

TEST_F(SessionExitRun, DropFileHeldThroughEveryAttemptAtStartMeansLocal) {
    bbs.WriteNode();  // remote on COM1, which points nowhere: a remote start would end with 202
    const auto before = bbs.DropBytes();
    HeldLock lock(bbs.DropPath());
    ASSERT_TRUE(lock.held());
    const DoorResult r = RunDoor(bbs.Options({"-N1", "-T20", "-K500"}));
    EXPECT_EQ(r.exitCode, 0) << r.localOutput;
    EXPECT_EQ(bbs.DropBytes(), before);  // not read, so not written back
}

TEST_F(SessionExitRun, DropFileHeldForAMomentAtStartIsStillRead) {
    bbs.drop.LocalFlag = 1;
    bbs.WriteNode();
    HeldLock lock(bbs.DropPath());
    ASSERT_TRUE(lock.held());
    DoorOptions o = bbs.Options({"-N1", "-T20", "-K500"});
    clock.Apply(o);
    DoorProcess door(o);
    // The attempts are spread over about a second; the holder lets go well
    // within it, even if the program has not started trying yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    lock.Release();
    EXPECT_EQ(door.Wait(), 0) << door.LocalOutput();
    EXPECT_EQ(TimeLeftOf(bbs.DropBytes()), 20);
}

TEST_F(SessionExitRun, DropFileHeldAtExitIsReportedWith103) {
    bbs.WriteNode();
    const auto before = bbs.DropBytes();
    const termios settingsBefore = LineSettings(line);
    DoorProcess door(ProbeOptions({"-N1", "-T20", "-K500"}));
    ASSERT_TRUE(WaitForOutput(door, "Session started.")) << door.LocalOutput();
    HeldLock lock(bbs.DropPath());
    ASSERT_TRUE(lock.held());
    door.Signal(SIGTERM);
    EXPECT_EQ(door.Wait(), 103);
    const std::string out = door.LocalOutput();
    EXPECT_NE(out.find("I/O error 103 (file not open): C:\\PCE\\PCEDOOR.DA1"), std::string::npos) << out;
    EXPECT_NE(out.find("The drop file C:\\PCE\\PCEDOOR.DA1 was not updated"), std::string::npos) << out;
    EXPECT_EQ(bbs.DropBytes(), before);
    // The line was still handed back.
    const termios settingsAfter = LineSettings(line);
    EXPECT_EQ(settingsAfter.c_lflag, settingsBefore.c_lflag);
    EXPECT_EQ(settingsAfter.c_oflag, settingsBefore.c_oflag);
}

TEST_F(SessionExitRun, SessionClockAcrossMidnight) {
    const struct {
        const char* start;
        int timeLeft;
        const char* end;
        int expected;
    } cases[] = {
        {"2024-01-01 23:50:00", 30, "2024-01-02 00:05:00", 15},
        {"2024-01-01 22:50:00", 90, "2024-01-02 00:10:00", 10},  // no 1440 extra minutes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        SessionBbs run;
        run.drop.LocalFlag = 1;
        run.drop.TimeLeft.set(int16_t(c.timeLeft));
        run.WriteNode();
        SetClock runClock(run.temp.path());
        runClock.Set(c.start);
        DoorOptions o = run.Options({"-N1", "-K500"});
        o.program = ProbeProgram;
        runClock.Apply(o);
        DoorProcess door(o);
        ASSERT_TRUE(WaitForOutput(door, "Session started.")) << door.LocalOutput();
        runClock.Set(c.end);
        door.Signal(SIGTERM);
        EXPECT_EQ(door.Wait(), 1);
        EXPECT_EQ(TimeLeftOf(run.DropBytes()), c.expected);
    }
}

TEST_F(SessionExitRun, QueuedOutputIsDrainedWithALimit) {
    bbs.WriteNode();
    // The caller's side stops taking output (as CTS held low would), so what
    // the program queued is still waiting at the end.
    const int slave = open(line.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave, 0);
    ASSERT_EQ(tcflow(slave, TCOOFF), 0);
    DoorOptions o = ProbeOptions({"-N1", "-T20", "-K500"});
    o.env["SESSION_PROBE_OUTPUT"] = std::string(3000, 'x');
    DoorProcess door(o);
    ASSERT_TRUE(WaitForOutput(door, "Session started.")) << door.LocalOutput();
    door.Signal(SIGTERM);
    EXPECT_EQ(door.Wait(), 1);
    EXPECT_NE(door.LocalOutput().find("Draining Out Buffer..."), std::string::npos) << door.LocalOutput();
    EXPECT_EQ(TimeLeftOf(bbs.DropBytes()), 20);
    tcflow(slave, TCOON);
    close(slave);
}

}  // namespace
