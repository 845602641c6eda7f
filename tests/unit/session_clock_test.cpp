// The session clock against a driven wall clock, midnight included.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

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
        Session.SessionStart = TestWallReading(c.start);
        Session.TimeLimitMinutes = int16_t(c.limit);
        now = c.at;
        EXPECT_EQ(MinutesLeft(), c.expected);
    }
    OverrideClocks(nullptr, nullptr);
}

// The real clock, in zones off UTC by part of an hour: a start kept as its
// instant and read as local time only later counts the same clock minutes
// as the whole minutes that passed, the start's own minute included.
TEST(SessionClock, MinutesLeftOnTheRealClockInZonesOffTheHour) {
    const char* before = std::getenv("TZ");
    const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
    const char* zones[] = {"UTC0", "<+0545>-5:45", "<-0330>3:30", "<+1245>-12:45"};
    const int elapsedSeconds[] = {0, 60, 120, 45 * 60, 3600, 22 * 3600 + 45 * 60};
    for (const char* zone : zones) {
        setenv("TZ", zone, 1);
        tzset();
        for (const int elapsed : elapsedSeconds) {
            SCOPED_TRACE(std::string(zone) + ", started " + std::to_string(elapsed) + " s ago");
            Session.TimeLimitMinutes = 1440;
            int16_t left = 0;
            // Read again when a minute turned between the two readings.
            for (WallReading reading = ReadWallClock();; reading = ReadWallClock()) {
                Session.SessionStart = WallReading{reading.seconds - elapsed};
                left = MinutesLeft();
                if (SameWallMinute(reading, ReadWallClock())) break;
            }
            EXPECT_EQ(left, 1440 - elapsed / 60);
        }
    }
    if (saved)
        setenv("TZ", saved->c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

}  // namespace
