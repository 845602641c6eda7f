// The caller console on a real pty, with time and the local keyboard under
// the test's control. The wait does not sleep: it jumps the clocks to the
// earlier of its deadline and the next scripted event, then plays the event
// (bytes from the caller, keys at the node).
#pragma once

#include <gtest/gtest.h>
#include <poll.h>

#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "console/input.h"
#include "platform/process/clock.h"
#include "console/local_keys.h"
#include "door/program_start.h"
#include "platform/process/wait.h"
#include "platform/serial/serial_port.h"
#include "platform/serial/serial_transfer.h"
#include "session/session_start.h"
#include "session/session_state.h"
#include "tests/support/caller_line.h"

namespace console_fixture {

struct Event {
    int64_t atMillis = 0;
    std::string remote;        // bytes the caller sends
    std::vector<uint8_t> local;  // bytes of the node's keyboard (0, scan for a two-byte key)
};

inline int64_t nowMillis = 0;
inline int waits = 0;
inline std::deque<Event> events;
inline std::deque<uint8_t> localKeys;
inline CallerLine* line = nullptr;

inline ClockTime FakeWall() {
    const int64_t minutes = 12 * 60 + nowMillis / 60000;
    return ClockTime{uint16_t(minutes / 60 % 24), uint16_t(minutes % 60)};
}
inline int64_t FakeMono() { return nowMillis; }

// Gives the pty time to carry what the caller sent across.
inline void AwaitLine(short what) {
    pollfd p{ComFd(ComPort), what, 0};
    (void)poll(&p, 1, 5000);
}

inline void Play(const Event& e) {
    for (uint8_t b : e.local) localKeys.push_back(b);
    if (!e.remote.empty()) {
        line->Send(e.remote);
        AwaitLine(POLLIN);
    }
}

inline int FakeWait(WaitSet& set) {
    // A sleep that listens for nothing (the local beep's tone) is time
    // passing, not a wake of the key wait.
    if (set.count == 0 && !ActsOnSignals(set.kind) && set.timeoutMillis > 0) {
        nowMillis += set.timeoutMillis;
        return 0;
    }
    // The exit path's own waits (the drain) run on the real clock.
    if (!ActsOnSignals(set.kind)) return poll(set.fds.data(), nfds_t(set.count), set.timeoutMillis);
    if (++waits > 1000) {
        ADD_FAILURE() << "the key wait keeps waking without cause";
        std::abort();
    }
    const int64_t deadline = set.timeoutMillis < 0 ? INT64_MAX : nowMillis + set.timeoutMillis;
    if (!events.empty() && events.front().atMillis <= deadline) {
        const Event e = events.front();
        events.pop_front();
        if (e.atMillis > nowMillis) nowMillis = e.atMillis;
        Play(e);
        // Report what is ready now, as the real poll would.
        return poll(set.fds.data(), nfds_t(set.count), 0);
    }
    if (deadline == INT64_MAX) {
        ADD_FAILURE() << "the key wait has no deadline and nothing comes";
        std::abort();
    }
    nowMillis = deadline;
    return 0;
}

inline bool FakeKeyPressed() { return !localKeys.empty(); }
inline uint8_t FakeReadByte() {
    if (localKeys.empty()) return 0;
    const uint8_t b = localKeys.front();
    localKeys.pop_front();
    return b;
}
inline int NoFd() { return -1; }
inline int NoTimeout() { return -1; }
inline const LocalKeySource fakeKeyboard{FakeKeyPressed, FakeReadByte, NoFd, NoTimeout};

}  // namespace console_fixture

class CallerConsole : public ::testing::Test {
protected:
    void SetUp() override {
        using namespace console_fixture;
        ResetProgramState();
        nowMillis = 0;
        waits = 0;
        events.clear();
        localKeys.clear();
        line = &line_;
        setenv("TOLLNOTE_COM1", line_.slavePath().c_str(), 1);
        Session.LocalMode = false;
        Session.CarrierCheck = true;
        Session.AnsiEnabled = true;
        Session.QuietMode = false;
        Session.TimeLimitActive = true;
        Session.TimeLimitMinutes = 60;
        Session.SessionStart = TestWallReading(ClockTime{12, 0});
        Drop.PortNumber = 1;
        OverrideClocks(FakeWall, FakeMono);
        OverrideWait(FakeWait);
        OverrideLocalKeys(&fakeKeyboard);
        InstallSysopConsoleHooks();
        OpenCallerPort();
        ASSERT_NE(ComPort, nullptr);
    }
    void TearDown() override {
        if (ComPort != nullptr) ComClose(ComPort);
        ComPort = nullptr;
        OverrideClocks(nullptr, nullptr);
        OverrideWait(nullptr);
        OverrideLocalKeys(nullptr);
        InstallSysopConsoleHooks();  // a test may have put a stand-in there
        console_fixture::line = nullptr;
        ResetProgramState();
    }

    void At(int64_t seconds, std::string remote) {
        console_fixture::events.push_back({seconds * 1000, std::move(remote), {}});
    }
    void LocalAt(int64_t seconds, std::vector<uint8_t> keys) {
        console_fixture::events.push_back({seconds * 1000, "", std::move(keys)});
    }
    // Bytes the caller has received so far: all that the driver has handed
    // to the pty. The kernel carries a pty's bytes to the master in a worker
    // thread of its own, which a loaded machine can hold up for longer than
    // any quiet period, so the count of bytes sent is waited for.
    std::string Received() {
        if (ComPort != nullptr && line_.Received().size() <= ComBytesSent(ComPort))
            EXPECT_TRUE(line_.WaitForBytes(std::size_t(ComBytesSent(ComPort))))
                << ComBytesSent(ComPort) << " bytes sent, " << line_.Received().size() << " received";
        else
            line_.Drain(100, 2000);
        return line_.Received();
    }
    int64_t NowSeconds() const { return console_fixture::nowMillis / 1000; }

    CallerLine line_;
};
