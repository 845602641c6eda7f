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

ClockTime CurrentHourMinute() {
    if (overrides.wall) return overrides.wall();
    const time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    return ClockTime{uint16_t(local.tm_hour), uint16_t(local.tm_min)};
}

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
        const int64_t left = TimerRemainingMillis(until);
        if (left <= 0) return;
        WaitSet set;
        set.timeoutMillis = int(left);
        Wait(set);
        if (overrides.mono) return;  // a test's frozen clock would never reach the deadline
    }
}
