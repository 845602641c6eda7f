// A remote session on the pty of a test caller: the line's settings while
// the program runs and after it, and the node files read and written back.
#include "tests/e2e/session_fixture.h"
#include "tests/support/line_settings.h"

namespace {

using namespace session_e2e;

// These tests run the door as a child process against a pseudo-terminal and a temporary node
// directory, then compare the line's termios settings and the drop file's bytes with copies taken
// beforehand. Two ways of running it are used: DoorProcess holds the probe program open until
// SIGTERM so that the running state can be observed, while RunDoor lets a program run to its own
// end. In both, the node files have to be on disk and the "before" copies taken before the program
// starts, since the program changes both.
constexpr int kNormalEnd = 0;

using SessionRemote = SessionRun;

TEST_F(SessionRemote, LineIsRawWhileRunningAndRestoredAfter) {
    bbs.WriteNode();
    const termios before = LineSettings(line);
    // Without HUPCL set at the start, finding it clear later would prove nothing.
    ASSERT_TRUE(before.c_cflag & HUPCL);  // the BBS left HUPCL set

    DoorProcess door(Options({"-N1", "-K500"}, ProbeProgram));
    // The settings are sampled only after this text appears; an earlier look could still catch the
    // line as the BBS left it.
    ASSERT_TRUE(WaitForOutput(door, "Session started.")) << door.LocalOutput();
    const termios during = LineSettings(line);
    EXPECT_EQ(cfgetospeed(&during), B19200);
    EXPECT_EQ(cfgetispeed(&during), B19200);
    EXPECT_EQ(during.c_cflag & CSIZE, tcflag_t(CS8));
    // Parity and stop bits are compared with the earlier settings, not with fixed values: the
    // session must keep what it found.
    EXPECT_EQ(during.c_cflag & (PARENB | CSTOPB), before.c_cflag & (PARENB | CSTOPB));
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(during.c_oflag & OPOST, 0u);
    EXPECT_EQ(during.c_iflag & (ICRNL | INLCR | IGNCR | IXON | ISTRIP), 0u);
    EXPECT_EQ(during.c_cflag & HUPCL, 0u);       // the close must leave DTR up
    EXPECT_NE(during.c_cflag & CRTSCTS, 0u);     // RTS/CTS flow control

    door.Signal(SIGTERM);
    // Waiting comes before the next look at the line, so that the restore on the way out has
    // finished.
    EXPECT_EQ(door.Wait(), 1);
    const termios after = LineSettings(line);
    ExpectSameExceptHupcl(before, after);
    EXPECT_EQ(after.c_cflag & HUPCL, 0u);  // stays as the session left it
}

TEST_F(SessionRemote, DropFileComesBackIdenticalButForTimeLeft) {
    // Every byte set, reserved ones included, and a tail the BBS keeps after
    // the record.
    for (std::size_t i = 0; i < sizeof bbs.drop; ++i) reinterpret_cast<uint8_t*>(&bbs.drop)[i] = uint8_t(i * 7 + 3);
    // These fields steer the run, so they are set after the fill, which would overwrite them.
    bbs.drop.PortNumber = 1;
    bbs.drop.LocalFlag = 0;
    bbs.drop.AnsiFlag = 1;
    bbs.drop.TimeLeft.set(45);
    const std::vector<uint8_t> tail = {'T', 'A', 'I', 'L', 0, 0xff, 0x1a};
    bbs.WriteNode('1', tail);
    const auto before = bbs.DropBytes();
    // The record takes 1704 bytes and the tail 7, so 1711 in all.
    ASSERT_EQ(before.size(), 1704 + tail.size());

    clock.Set("2024-03-04 10:00:00");
    DoorOptions o = Options({"-N1", "-K500"}, ProbeProgram);
    DoorProcess door(o);
    ASSERT_TRUE(WaitForOutput(door, "Session started.")) << door.LocalOutput();
    // The clock moves seven minutes while the session is open, so the 45 minutes granted must come
    // back as 38.
    clock.Set("2024-03-04 10:07:00");
    door.Signal(SIGTERM);
    EXPECT_EQ(door.Wait(), 1);

    const auto after = bbs.DropBytes();
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(TimeLeftOf(after), 45 - 7);
    // TimeLeft is masked on both sides; every other byte, the tail included, must match.
    EXPECT_EQ(WithoutTimeLeft(after), WithoutTimeLeft(before));
}

TEST_F(SessionRemote, TheRealProgramEndsAndHandsTheLineBack) {
    bbs.WriteNode();
    const auto before = bbs.DropBytes();
    const termios settingsBefore = LineSettings(line);
    const DoorResult r = RunDoor(Options({"-N1", "-T30", "-K500"}));
    EXPECT_EQ(r.exitCode, kNormalEnd);
    // An idle line at the end: nothing to drain, nothing said about it.
    EXPECT_EQ(r.localOutput.find("Draining Out Buffer..."), std::string::npos) << r.localOutput;
    ExpectSameExceptHupcl(settingsBefore, LineSettings(line));
    const auto after = bbs.DropBytes();
    // The time written back is the 30 given by -T30.
    EXPECT_EQ(TimeLeftOf(after), 30);
    EXPECT_EQ(WithoutTimeLeft(after), WithoutTimeLeft(before));
}

TEST_F(SessionRemote, PortFailuresStopBeforeTheSession) {
    const struct {
        int portNumber;
        std::string device;  // TOLLNOTE_COM1 (or COM9, which is never looked up)
        int code;
    } cases[] = {
        {9, "", 202},                             // no such COM port
        {0, "", 202},
        {1, "/no/such/device", 202},              // the device does not exist
        {1, "/dev/null", 202},                    // not a serial device
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.portNumber);
        bbs.drop.PortNumber = uint8_t(c.portNumber);
        // The node is written anew in each round, so every row starts from its own port number.
        bbs.WriteNode();
        const auto before = bbs.DropBytes();
        DoorOptions o = Options({"-N1", "-K500"});
        // An empty device leaves the environment as Options built it, so those rows fail through
        // the port number alone.
        if (!c.device.empty()) o.env["TOLLNOTE_COM1"] = c.device;
        const DoorResult r = RunDoor(o);
        EXPECT_EQ(r.exitCode, c.code);
        EXPECT_NE(r.localOutput.find("Failed to open port..."), std::string::npos) << r.localOutput;
        EXPECT_NE(r.localOutput.find("Error code: " + std::to_string(c.code)), std::string::npos);
        EXPECT_EQ(bbs.DropBytes(), before);  // SessionExit was not installed yet
    }
}

TEST_F(SessionRemote, CustomResourcesOutsideTheIrqTableAreNotUsed) {
    auto config = SampleNodeConfig();
    config->CustomIrq = 20;
    config->CustomBase.set(0x3F8);
    bbs.tree.WriteNodeConfig('1', *config);
    bbs.tree.WriteDropFile('1', bbs.drop);
    const DoorResult r = RunDoor(Options({"-N1", "-K500"}));
    EXPECT_EQ(r.exitCode, kNormalEnd) << r.localOutput;
}

TEST_F(SessionRemote, LocalSwitchOrAMissingNodeFileKeepsThePortClosed) {
    // COM1 points nowhere here: opening it would end with 202.
    const struct {
        bool config, dropFile;
        std::vector<std::string> args;
        bool writtenBack;
    } cases[] = {
        {.config = true, .dropFile = true, .args = {"-N1", "-L", "-T20", "-K500"}, .writtenBack = true},
        // The drop file is still written back.
        {.config = false, .dropFile = true, .args = {"-N1", "-T20", "-K500"}, .writtenBack = true},
        {.config = true, .dropFile = false, .args = {"-N1", "-T20", "-K500"}, .writtenBack = false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        // A fresh BBS for each row: a file left by an earlier row would hide the missing one.
        SessionBbs local;
        if (c.config) local.tree.WriteNodeConfig('1', *SampleNodeConfig());
        if (c.dropFile) local.tree.WriteDropFile('1', local.drop);
        DoorOptions o = local.Options(c.args);
        // The options come from this local BBS, so the test clock is applied to them here.
        clock.Apply(o);
        const DoorResult r = RunDoor(o);
        EXPECT_EQ(r.exitCode, 0) << r.localOutput;
        // The row without a drop file has nothing to read back and checks the exit code only; the
        // others expect the 20 from -T20.
        if (c.dropFile) {
            EXPECT_EQ(TimeLeftOf(local.DropBytes()), c.writtenBack ? 20 : 60);
        }
    }
}

TEST_F(SessionRemote, ShortNodeFilesEndWith100) {
    for (const char* which : {"drop", "config"}) {
        SCOPED_TRACE(which);
        SessionBbs shortBbs;
        shortBbs.WriteNode();
        const std::string name = std::string(which) == "drop" ? "PCEDOOR.DA1" : "EXPRESS.CF1";
        auto bytes = shortBbs.tree.ReadFile(name);
        // One byte short is the smallest damage that makes the record incomplete.
        bytes.resize(bytes.size() - 1);
        shortBbs.tree.WriteFile(name, bytes);
        const DoorResult r = RunDoor(shortBbs.Options({"-N1", "-K500"}));
        EXPECT_EQ(r.exitCode, 100);
        EXPECT_NE(r.localOutput.find("I/O error 100"), std::string::npos) << r.localOutput;
        EXPECT_NE(r.localOutput.find("C:\\PCE\\" + name), std::string::npos) << r.localOutput;
        // The short file must stay exactly as it was, neither padded nor rewritten.
        EXPECT_EQ(shortBbs.tree.ReadFile(name), bytes);
    }
}

}  // namespace
