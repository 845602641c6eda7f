// The session clock: whole clock minutes since the session's start, taken
// from the limit in force.
#include "session/session_clock.h"

#include "platform/process/clock.h"
#include "session/session_state.h"

int16_t MinutesLeft() {
    const WallReading reading = ReadWallClock();
    // Still the minute the clock started in (the status bar's first
    // drawing, at start-up): the limit, without loading the time zone.
    if (SameWallMinute(reading, Session.SessionStart)) return Session.TimeLimitMinutes;
    const ClockTime now = LocalTimeOf(reading);
    const ClockTime start = LocalTimeOf(Session.SessionStart);
    int currentHour = now.hour;
    // A clock still running after midnight counts the new day's hours as
    // 24 and on, so the caller gets the minutes that really passed (this
    // covers a start at 23 as well as any earlier hour).
    if (currentHour < start.hour) currentHour += 24;
    const int left = Session.TimeLimitMinutes + int(start.minute) - int(now.minute) -
                     60 * (currentHour - int(start.hour));
    return int16_t(uint16_t(left));
}
