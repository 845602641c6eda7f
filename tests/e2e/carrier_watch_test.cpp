// A dropped carrier on a port with modem lines and CLOCAL set, as a BBS
// that watches carrier itself leaves it: the kernel sends no hang-up, so
// only the modem lines show the drop. A pty has no modem lines; the test
// shim (tests/shim/modem_lines_shim.cpp, preloaded) answers TIOCMGET and
// TIOCMIWAIT for the caller's pty from a file the test rewrites. The run
// must end with 99 within a second, in a key wait and in an output wait
// held by flow control alike.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/e2e/session_fixture.h"
#include "tests/support/modem_lines.h"

namespace {

using namespace session_e2e;
using Clock = std::chrono::steady_clock;

const std::string ConsoleProbe = std::string(TOLLNOTE_BUILD_DIR) + "/tests/console_probe";

void HoldOutput(const CallerLine& line) {
    const int slave = open(line.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(slave, 0);
    ASSERT_EQ(tcflow(slave, TCOOFF), 0);
    close(slave);
}

struct Case {
    const char* what;
    std::string script;  // for the console probe; empty: the door itself
    bool holdLine = false;  // the caller stops reading: the output waits for the line
    bool refuseLineWaits = false;  // the port cannot wait for its lines: polled
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class CarrierWatch : public ::testing::TestWithParam<Case> {};

TEST_P(CarrierWatch, DcdDropEndsTheRunWith99WithinASecond) {
    const Case& c = GetParam();
    SessionBbs bbs;
    bbs.WriteNode();
    bbs.tree.WriteConferences({"C:\\PCE\\CONF1\\"});
    bbs.tree.CreateMessageBase("CONF1");
    CallerLine line;
    ModemLines modem(line);
    if (c.refuseLineWaits) modem.RefuseLineWaits();
    DoorOptions o = bbs.Options({"-N1", "-K500"}, &line);
    if (!c.script.empty()) {
        o.program = ConsoleProbe;
        o.env["CONSOLE_PROBE"] = c.script;
    }
    modem.Apply(o);
    DoorProcess door(o);
    ASSERT_TRUE(line.WaitFor(c.script.empty() ? "Subject" : "ready\r\n", 15000)) << door.LocalOutput();
    if (c.holdLine) {
        HoldOutput(line);
        line.Send("x");  // the flood begins once the line is held
        line.Drain(300, 5000);
        ASSERT_TRUE(door.Running()) << door.LocalOutput();
        EXPECT_EQ(door.LocalOutput().find("flooded"), std::string::npos) << "the output waits for the line";
    } else {
        line.Drain(300, 5000);
    }
    const std::size_t before = line.Received().size();
    // Some time in the wait first: the carrier must not be looked at only
    // when the wait begins.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(door.Running()) << door.LocalOutput();
    modem.CarrierDown();
    const auto dropped = Clock::now();
    const auto code = door.Wait(1000);
    ASSERT_TRUE(code.has_value()) << "still running a second after DCD dropped\n" << door.LocalOutput();
    EXPECT_EQ(*code, 99);
    EXPECT_LT(Clock::now() - dropped, std::chrono::milliseconds(1000));
    EXPECT_NE(door.LocalOutput().find("No carrier or carrier lost..."), std::string::npos) << door.LocalOutput();
    EXPECT_NE(door.LocalOutput().find("Error code: 99"), std::string::npos);
    // The drop file came back, and the caller got nothing more.
    EXPECT_NE(TimeLeftOf(bbs.DropBytes()), INT16_MIN);
    line.Drain(100, 1000);
    if (!c.holdLine) {
        EXPECT_EQ(line.Received().size(), before);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Waits, CarrierWatch,
    ::testing::Values(Case{.what = "key wait", .script = "println ready\nkey"},
                      Case{.what = "output wait", .script = "println ready\nkey\nflood 2000", .holdLine = true},
                      Case{.what = "door prompt", .script = ""},
                      Case{.what = "key wait without TIOCMIWAIT",
                           .script = "println ready\nkey",
                           .refuseLineWaits = true}),
    [](const ::testing::TestParamInfo<Case>& param) {
        std::string name = param.param.what;
        for (char& ch : name)
            if (ch == ' ') ch = '_';
        return name;
    });

}  // namespace
