// Time sources. Tests drive both clocks through the overrides.
#pragma once

#include <cstdint>

struct ClockTime {
    uint16_t hour = 0;    // 0..23
    uint16_t minute = 0;  // 0..59
};
int64_t MonotonicMillis();  // tick base for timers

// A reading of the wall clock, kept as its instant. Its local hour and
// minute are worked out only when asked for: the first local time of a
// run loads the time zone (a file read and its parsing), which the
// start-up need not wait for.
struct WallReading {
    int64_t seconds = 0;  // since the epoch; a test clock's hour and minute as seconds of its day
};
WallReading ReadWallClock();
ClockTime LocalTimeOf(const WallReading& reading);
// Both in one minute of the wall clock, so that their local hour and
// minute are the same: zones differ from UTC by whole minutes and change
// at whole minutes, so no time zone is needed to tell.
bool SameWallMinute(const WallReading& a, const WallReading& b);
// What a test clock reads at `time` (for a test's start of the session).
WallReading TestWallReading(ClockTime time);

using WallClockSource = ClockTime (*)();
using MonotonicSource = int64_t (*)();
void OverrideClocks(WallClockSource wall, MonotonicSource mono);  // nullptr = real clock

// Milliseconds until the wall clock's next minute begins (for the status bar).
int64_t MillisToNextMinute();

struct TickTimer {
    int64_t deadlineMillis = 0;
};
void NewTimerSecs(TickTimer& timer, int seconds);
bool TimerExpired(const TickTimer& timer);
int64_t TimerRemainingMillis(const TickTimer& timer);  // 0 when expired
void SleepMillis(int ms);  // through the program's wait: signals are acted on
