// Time sources. Tests drive both clocks through the overrides.
#pragma once

#include <cstdint>

struct ClockTime {
    uint16_t hour = 0;    // 0..23
    uint16_t minute = 0;  // 0..59
};
ClockTime CurrentHourMinute();      // local wall clock
int64_t MonotonicMillis();          // tick base for timers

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
