// The session clock against a driven wall clock, midnight included.
#include <gtest/gtest.h>

#include "platform/process/clock.h"
#include "session/session_clock.h"
#include "session/session_state.h"

namespace {

ClockTime now;
ClockTime Now() { return now; }

TEST(SessionClock, MinutesLeftCountsWholeClockMinutes) {
    const struct {
        ClockTime start;
        int limit;
        ClockTime at;
        int expected;
        const char* why;
    } cases[] = {
        {{10, 0}, 60, {10, 0}, 60, "the start minute is still running"},
        {{10, 0}, 60, {10, 59}, 1, ""},
        {{10, 0}, 60, {11, 0}, 0, ""},
        {{10, 0}, 60, {11, 1}, -1, "overdue"},
        {{10, 0}, 65, {11, 0}, 5, "the sysop added five minutes"},
        {{10, 0}, -5, {10, 2}, -7, "a negative TimeLeft keeps falling"},
        {{23, 50}, 30, {0, 5}, 15, "started at 23: the new hour counts as 24"},
        {{23, 10}, 180, {1, 5}, 65, "and the hour after it as 25"},
        {{22, 50}, 90, {0, 10}, 10, "started before 23: no 1440 extra minutes"},
        {{23, 59}, 1, {23, 59}, 1, "no midnight passed"},
    };
    OverrideClocks(Now, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Session.SessionStartTime = c.start;
        Session.TimeLimitMinutes = int16_t(c.limit);
        now = c.at;
        EXPECT_EQ(MinutesLeft(), c.expected);
    }
    OverrideClocks(nullptr, nullptr);
}

}  // namespace
