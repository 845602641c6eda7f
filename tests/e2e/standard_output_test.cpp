// Programs whose answer is their standard output: into /dev/full (every
// write fails with ENOSPC) --help, --version, --check and each
// tollnote-msgbase command end with 1 and say so on standard error; into a
// pipe the same commands succeed. The BBS's own -? screen and the door's
// runs keep their codes whatever their node log does.
#include <fcntl.h>
#include <unistd.h>

#include "tests/e2e/setup_fixture.h"

using namespace setup_test;

namespace {

const std::string MsgbaseTool = std::string(TOLLNOTE_BUILD_DIR) + "/tollnote-msgbase";

struct OutputCase {
    std::string program;
    std::vector<std::string> args;
    int code;                // into a pipe
    std::string errorLine;   // on standard error into /dev/full; empty: the code stays
};

DoorResult RunInto(const SetupNode& node, const OutputCase& c, int stdoutFd) {
    DoorOptions o = node.options;
    o.program = c.program;
    o.args = c.args;
    if (stdoutFd >= 0) o.passFds = {{1, stdoutFd}};
    return RunDoor(o, 30000);
}

TEST(StandardOutput, WriteErrorsEndWithOneAndALine) {
    SetupNode node;
    node.drop.LocalFlag = 1;  // the check has no port to look at
    node.WriteDrop();
    const std::string full = ": write error: No space left on device\n";
    const std::string door = "tollnote" + full, tool = "tollnote-msgbase" + full;
    const OutputCase cases[] = {
        {TOLLNOTE_BINARY, {"--help"}, 0, door},
        {TOLLNOTE_BINARY, {"--version"}, 0, door},
        {TOLLNOTE_BINARY, {"--check", "-N1"}, 0, "tollnote --check" + full},
        {MsgbaseTool, {"--help"}, 0, tool},
        {MsgbaseTool, {"--version"}, 0, tool},
        {MsgbaseTool, {"drop", node.Host("PCEDOOR.DA1")}, 0, tool},
        {MsgbaseTool, {"conferences", node.tree.root()}, 0, tool},
        {MsgbaseTool, {"list", node.Host("CONF1")}, 0, tool},
        {MsgbaseTool, {"check", node.Host("CONF1")}, 0, tool},
        // The BBS's help screen and a run of the door: the node's log is
        // lost, the BBS still gets the code it always got.
        {TOLLNOTE_BINARY, {"-?"}, 0, ""},
        {TOLLNOTE_BINARY, {"-N1", "-K99999999"}, 0, ""},  // not enough credit
    };
    const int devFull = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(devFull, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program.substr(c.program.rfind('/') + 1) + " " + testing::PrintToString(c.args));
        const DoorResult piped = RunInto(node, c, -1);
        EXPECT_EQ(piped.exitCode, c.code) << piped.localOutput;
        EXPECT_EQ(piped.localOutput.find("write error"), std::string::npos) << piped.localOutput;

        const DoorResult lost = RunInto(node, c, devFull);
        if (c.errorLine.empty()) {
            EXPECT_EQ(lost.exitCode, c.code) << lost.localOutput;
            EXPECT_EQ(lost.localOutput, "");
        } else {
            EXPECT_EQ(lost.exitCode, 1) << lost.localOutput;
            EXPECT_EQ(lost.localOutput, c.errorLine);
        }
    }
    close(devFull);
}

TEST(StandardOutput, TheSysopToolNamesWhatItDoesNotKnow) {
    const struct {
        std::vector<std::string> args;
        std::string firstLine;
    } cases[] = {
        {{"lsit", "/srv/bbs/CONF1"}, "tollnote-msgbase: unknown command 'lsit'\n"},
        {{"frob"}, "tollnote-msgbase: unknown command 'frob'\n"},
        {{"list"}, "tollnote-msgbase: list takes one path, not 0\n"},
        {{"drop", "a", "b"}, "tollnote-msgbase: drop takes one path, not 2\n"},
        {{"--version", "x"}, "tollnote-msgbase: --version takes no argument\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        DoorOptions o;
        o.program = MsgbaseTool;
        o.args = c.args;
        const DoorResult r = RunDoor(o, 15000);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.localOutput.rfind(c.firstLine + "\nUsage: tollnote-msgbase COMMAND PATH\n", 0), 0u) << r.localOutput;
    }
    // The door's own version.
    DoorOptions version;
    version.args = {"--version"};
    const std::string doorVersion = RunDoor(version, 15000).localOutput;
    ASSERT_EQ(doorVersion.rfind("Tollnote ", 0), 0u) << doorVersion;
    version.program = MsgbaseTool;
    const DoorResult v = RunDoor(version, 15000);
    EXPECT_EQ(v.exitCode, 0);
    EXPECT_EQ(v.localOutput, "tollnote-msgbase (Tollnote) " + doorVersion.substr(9));
}

}  // namespace
