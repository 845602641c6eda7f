/*
 * Reads the wall clock and the monotonic clock, each from a test's function when one is set, and
 * builds the timers and the sleep on the monotonic one. A timer is a deadline in monotonic
 * milliseconds, so setting the wall clock does not move it. A wall reading stays in seconds until
 * LocalTimeOf splits it, which must happen under the same override as the reading.
 */
#include "platform/process/clock.h"

#include <sys/time.h>
#include <time.h>

#include "platform/process/wait.h"

namespace {

// A test's clocks in place of the system's; none in the program.
struct ClockOverrides {
    WallClockSource wall = nullptr;
    MonotonicSource mono = nullptr;
};
ClockOverrides overrides;

}  // namespace

void OverrideClocks(WallClockSource wall, MonotonicSource mono) {
    overrides.wall = wall;
    overrides.mono = mono;
}

WallReading ReadWallClock() {
    if (overrides.wall) return TestWallReading(overrides.wall());
    return WallReading{int64_t(time(nullptr))};
}

ClockTime LocalTimeOf(const WallReading& reading) {
    // A test reading is seconds of its day, so no time zone applies: 13:45 is kept as 49500, which
    // gives 13 and 825 % 60 = 45.
    if (overrides.wall) return ClockTime{uint16_t(reading.seconds / 3600 % 24), uint16_t(reading.seconds / 60 % 60)};
    const time_t at = time_t(reading.seconds);
    struct tm local {};
    localtime_r(&at, &local);
    return ClockTime{uint16_t(local.tm_hour), uint16_t(local.tm_min)};
}

bool SameWallMinute(const WallReading& a, const WallReading& b) { return a.seconds / 60 == b.seconds / 60; }

WallReading TestWallReading(ClockTime time) { return WallReading{(int64_t(time.hour) * 60 + time.minute) * 60}; }

int64_t MonotonicMillis() {
    if (overrides.mono) return overrides.mono();
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int64_t MillisToNextMinute() {
    struct timeval tv {};
    gettimeofday(&tv, nullptr);
    const int64_t intoMinute = int64_t(tv.tv_sec % 60) * 1000 + tv.tv_usec / 1000;
    // Runs from 60000 as a minute begins down to 1, never 0.
    return 60000 - intoMinute;
}

void NewTimerSecs(TickTimer& timer, int seconds) {
    timer.deadlineMillis = MonotonicMillis() + int64_t(seconds) * 1000;
}

bool TimerExpired(const TickTimer& timer) { return MonotonicMillis() >= timer.deadlineMillis; }

int64_t TimerRemainingMillis(const TickTimer& timer) {
    const int64_t left = timer.deadlineMillis - MonotonicMillis();
    return left > 0 ? left : 0;
}

void SleepMillis(int ms) {
    TickTimer until;
    until.deadlineMillis = MonotonicMillis() + ms;
    for (;;) {
        // Worked out again each round, so a wait that ends early resumes for the rest only.
        const int64_t left = TimerRemainingMillis(until);
        if (left <= 0) return;
        WaitSet set;
        set.timeoutMillis = int(left);
        Wait(set);
        if (overrides.mono) return;  // a test's frozen clock would never reach the deadline
    }
}
