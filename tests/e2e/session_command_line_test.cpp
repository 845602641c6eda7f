// The real program's answers to the BBS's command line and environment:
// help screen, switch errors and a missing PCEXPRESS, byte for byte, and
// what the N, P and T switches select.
#include <sstream>

#include "tests/e2e/session_fixture.h"

namespace {

using namespace session_e2e;

std::string HelpScreen() {
    auto boxed = [](std::string text) {
        text.resize(78, ' ');
        return text + "|\n";
    };
    return "\n"
           "." + std::string(77, '-') + ".\n" +
           boxed("| Syntax: -|/ SWITCH [:] (VALUE), f.e. -N1 or /N:1") +
           ")" + std::string(77, '-') + "(\n" +
           boxed("| -A   Force no ANSI color") +
           boxed("| -C   Force no carrier checking") +
           boxed("| -D   Force no direct screen writes") +
           boxed("| -L   Force local mode") +
           boxed("| -N   Node number") +
           boxed("| -P   Path to the drop file, if not in PCEXPRESS") +
           boxed("| -Q   Local quiet mode") +
           boxed("| -T   Time limit override") +
           boxed("| -?   This help screen") +
           "`" + std::string(49, '-') + "[ ZudAre v2.22 by Tarnex ]--'\n"
           // Below the box: every other switch and the environment.
           "\n"
           " -K          Price of one message in upload bytes: -K250000 (default 500000)\n"
           " --check     Check the node's set-up, change nothing: tollnote --check -N1\n"
           "             (a line per check: ok, WARN or FAIL; exit code 0 unless one fails)\n"
           " --version   Show the version\n"
           " --help      This help screen\n"
           "\n"
           " PCEXPRESS          BBS home directory: C:\\PCE, or a host path /srv/bbs/pce\n"
           " TOLLNOTE_DRIVE_X   Host directory of DOS drive X: (TOLLNOTE_DRIVE_C=/srv/bbs)\n"
           " TOLLNOTE_COMn      Caller's line on COM n: a device (unset: /dev/ttyS0 for\n"
           "                    COM1), fd:N, stdio, telnet:fd:N or telnet:stdio\n"
           " TOLLNOTE_LOG       File for the run log (runs are always logged to syslog)\n"
           " TOLLNOTE_CHARSET   Caller's character set: cp437 (default) or utf-8\n"
           " TOLLNOTE_CONSOLE   Terminal device to be the node's screen and keyboard\n";
}

std::string ErrorScreen(int code, const std::string& message) {
    return "Abnormal termination of program:\n"
           "ERROR #" + std::to_string(code) + ", " + message + "\n"
           "\n"
           "Use /? or -? for help with command line switches.\n"
           "\n";
}

TEST(SessionCommandLine, HelpAndErrorsByteForByte) {
    SessionBbs bbs;
    bbs.WriteNode();
    const std::string unknown = "Unknown or incorrect argument on command line.";
    const std::string badN = "Invalid or missing value in /N:n. 'n' should be 0..9";
    const std::string badT = "Invalid or missing value in /T:n. 'n' should be a number.";
    const struct {
        std::vector<std::string> args;
        int code;
        std::string screen;
    } cases[] = {
        {{"-?"}, 0, HelpScreen()},
        {{"-X", "/?", "K500"}, 0, HelpScreen()},  // X ignored, nothing after the help examined
        {{"K", "-?"}, 2, ErrorScreen(2, unknown)},
        {{"K500"}, 2, ErrorScreen(2, unknown)},
        {{"-"}, 2, ErrorScreen(2, unknown)},
        {{"-N1", "-P"}, 2, ErrorScreen(2, unknown)},
        {{"-T"}, 2, ErrorScreen(2, unknown)},
        {{"-T:"}, 3, ErrorScreen(3, badT)},
        {{"-N1", "/t:x"}, 3, ErrorScreen(3, badT)},
        {{"-N"}, 4, ErrorScreen(4, badN)},
        {{"-Nx"}, 4, ErrorScreen(4, badN)},
        {{"-N1x"}, 4, ErrorScreen(4, badN)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const auto before = bbs.DropBytes();
        const DoorResult r = RunDoor(bbs.Options(c.args));
        EXPECT_EQ(r.exitCode, c.code);
        EXPECT_EQ(r.localOutput, c.screen);
        EXPECT_EQ(bbs.DropBytes(), before);  // an end during start-up writes nothing back
    }
}

TEST(SessionCommandLine, HelpFitsTheScreen) {
    std::istringstream lines(HelpScreen());
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 79u) << line;
}

TEST(SessionCommandLine, HelpWithAndWithoutPcexpress) {
    // The help comes up wherever the first pass would reach it; without
    // PCEXPRESS every other command line still gets the PCEXPRESS message.
    SessionBbs bbs;
    bbs.WriteNode();
    const std::string noPcexpress = "\nPCEXPRESS environment string not set.\nExiting!\n";
    const struct {
        std::vector<std::string> args;
        bool pcexpress;
        int code;
        std::string screen;
    } cases[] = {
        {{"-?"}, false, 0, HelpScreen()},
        {{"-X", "/?", "K500"}, false, 0, HelpScreen()},
        {{"-N1", "-K500", "-?"}, false, 0, HelpScreen()},
        {{"--help"}, false, 0, HelpScreen()},
        {{"--help"}, true, 0, HelpScreen()},
        {{"K500", "--help"}, true, 0, HelpScreen()},  // before the switches are checked
        {{"K", "-?"}, false, 0, noPcexpress},          // the bad argument comes first
        {{"-N", "-?"}, false, 0, noPcexpress},
        {{"-P", "-?"}, false, 0, noPcexpress},
        {{"-N1", "-K500"}, false, 0, noPcexpress},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args) + (c.pcexpress ? " with PCEXPRESS" : " without"));
        const auto before = bbs.DropBytes();
        DoorOptions o = bbs.Options(c.args);
        if (!c.pcexpress) o.env["PCEXPRESS"] = std::nullopt;
        const DoorResult r = RunDoor(o);
        EXPECT_EQ(r.exitCode, c.code);
        EXPECT_EQ(r.localOutput, c.screen);
        EXPECT_EQ(bbs.DropBytes(), before);
    }
}

TEST(SessionCommandLine, PcexpressMissingOrEmpty) {
    SessionBbs bbs;
    bbs.WriteNode();
    for (const std::optional<std::string>& value : {std::optional<std::string>(), std::optional<std::string>("")}) {
        DoorOptions o = bbs.Options({"-N1", "-K500"});
        o.env["PCEXPRESS"] = value;
        const DoorResult r = RunDoor(o);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.localOutput, "\nPCEXPRESS environment string not set.\nExiting!\n");
    }
}

TEST(SessionCommandLine, LongPcexpressIsCutTo79Characters) {
    // "C:\" and 76 more characters: the backslash the session appends would
    // be the 80th, so it is lost, and the file names run on from the cut
    // (the door's own message shows the home directory as it ended up).
    SessionBbs bbs;
    const std::string dir(76, 'P');
    DoorOptions o = bbs.Options({"-N1", "-K500"});
    o.env["PCEXPRESS"] = "C:\\" + dir + "IGNORED";
    const DoorResult r = RunDoor(o);
    EXPECT_EQ(r.exitCode, 0) << r.localOutput;
    // Each file the run missed is named as tried, with its host path; after
    // the door's own line for CONFER.CFG, the host path, the reason and the
    // settings.
    const std::string home = "C:\\" + dir, host = bbs.temp.path() + "/" + dir;
    EXPECT_EQ(r.localOutput,
              "Node configuration " + home + "EXPRESS.CF1 (" + host + "EXPRESS.CF1), from PCEXPRESS: not found; "
              "the run is local.\n"
              "Drop file " + home + "PCEDOOR.DA1 (" + host + "PCEDOOR.DA1), from PCEXPRESS: not found; the run is local.\n" +
              home + "CONFER.CFG not found!\n" + host + "CONFER.CFG: No such file or directory (PCEXPRESS=C:\\" + dir +
              "IGNORED, TOLLNOTE_DRIVE_C=" + bbs.temp.path() + ")\n");
}

// The switches that pick files and minutes, seen in what is written back.
// The wall clock stands still at 10:00, so no minute passes during a run.
class SessionSwitchRuns : public ::testing::Test {
protected:
    void SetUp() override { clock.Set("2024-03-04 10:00:00"); }
    DoorResult Run(std::vector<std::string> args) {
        DoorOptions o = bbs.Options(std::move(args));
        clock.Apply(o);
        return RunDoor(o);
    }
    SessionBbs bbs;
    SetClock clock{bbs.temp.path()};
};

TEST_F(SessionSwitchRuns, NodeSwitchSelectsTheNodeFiles) {
    bbs.drop.LocalFlag = 1;
    for (char node : {'0', '2', '5'}) {
        bbs.drop.TimeLeft.set(int16_t(10 + node - '0'));
        bbs.WriteNode(node);
    }
    const struct {
        std::vector<std::string> args;
        char node;
    } cases[] = {{{"-n5", "-T30"}, '5'}, {{"/N:5", "-T30"}, '5'}, {{"-N12", "-T30"}, '2'}, {{"-K500", "-T30"}, '0'}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const DoorResult r = Run(c.args);
        EXPECT_EQ(r.exitCode, 0);
        for (char node : {'0', '2', '5'})
            EXPECT_EQ(TimeLeftOf(bbs.DropBytes(node)), node == c.node ? 30 : 10 + node - '0') << node;
        for (char node : {'0', '2', '5'}) {  // back for the next case
            bbs.drop.TimeLeft.set(int16_t(10 + node - '0'));
            bbs.WriteNode(node);
        }
    }
}

TEST_F(SessionSwitchRuns, TimeSwitchReplacesTheDropFilesMinutes) {
    bbs.drop.LocalFlag = 1;
    const struct {
        std::vector<std::string> args;
        int timeLeft;
    } cases[] = {
        {{"-N1", "-K500"}, 50},         // the drop file's own minutes
        {{"-N1", "-T300"}, 44},         // held in one byte
        {{"-N1", "-T75"}, 60},          // at most an hour
        {{"-N1", "-T-5"}, 60},          // 251 in that byte
        {{"-N1", "-T0"}, 0},
        {{"/t:25", "-K500", "-N1"}, 25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        bbs.drop.TimeLeft.set(50);
        bbs.WriteNode();
        const DoorResult r = Run(c.args);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(TimeLeftOf(bbs.DropBytes()), c.timeLeft);
    }
}

TEST_F(SessionSwitchRuns, DropDirSwitchMovesOnlyTheDropFile) {
    // Node 3, drop file in D:\NODES\, node configuration still from C:\PCE\.
    TempDir driveD;
    BbsTree nodes(driveD.path() + "/NODES");
    bbs.drop.LocalFlag = 1;
    bbs.drop.TimeLeft.set(40);
    bbs.tree.WriteNodeConfig('3', *SampleNodeConfig());
    nodes.WriteDropFile('3', bbs.drop);
    DoorOptions o = bbs.Options({"-N3", "-PD:\\NODES", "-T20"});
    o.env["TOLLNOTE_DRIVE_D"] = driveD.path();
    clock.Apply(o);
    const DoorResult r = RunDoor(o);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(TimeLeftOf(nodes.ReadFile("PCEDOOR.DA3")), 20);
    EXPECT_TRUE(bbs.tree.ReadFile("PCEDOOR.DA3").empty());
}

}  // namespace
