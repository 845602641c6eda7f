// How the door starts: the usage screen without arguments, the Unix habits
// --help and --version that come before everything else, and what the
// caller's first byte waits for.
#include <string>
#include <vector>

#include "tests/e2e/door_fixture.h"
#include "tests/support/syscall_trace.h"

using namespace door_test;

TEST(DoorStart, NoArgumentsShowsTheUsageScreen) {
    DoorBbs bbs;
    const auto dropBefore = bbs.File("PCEDOOR.DA0");
    const DoorResult r = RunDoor(bbs.Options({}, nullptr), 15000);
    EXPECT_EQ(r.exitCode, 1);
    const std::string banner =
        "    ______                                                            ______\n"
        " .--\\    /------------------------------------------------------------\\    /--.\n"
        " |   \\  /      Tollnote v0.3  -  paid EALL messages  -  by Quilm       \\  /   |\n"
        " `----\\/----------------------------------------------------------------\\/----'\n"
        "\n"
        " parameter example : DOORNAME.EXE -N%1 -K250000 \n"
        "\n"
        " on Linux          : PCEXPRESS=/srv/bbs/pce tollnote -N1 -K250000 \n"
        "\n";
    EXPECT_NE(r.localOutput.find(banner), std::string::npos) << r.localOutput;
    EXPECT_TRUE(bbs.File("CONF1/MSGBASE/HEADERS.DAT").empty());
}

TEST(DoorStart, VersionAndHelpComeFirst) {
    // Without PCEXPRESS and beside a bad switch: nothing else is looked at.
    DoorOptions version;
    version.args = {"x", "--version"};
    version.env["PCEXPRESS"] = std::nullopt;
    const DoorResult v = RunDoor(version, 15000);
    EXPECT_EQ(v.exitCode, 0);
    EXPECT_EQ(v.localOutput, "Tollnote 0.3\n");

    DoorOptions help = version;
    help.args = {"--help"};
    const DoorResult h = RunDoor(help, 15000);
    EXPECT_EQ(h.exitCode, 0);
    EXPECT_NE(h.localOutput.find("| -?   This help screen"), std::string::npos) << h.localOutput;
    EXPECT_EQ(h.localOutput.find("PCEXPRESS environment string not set."), std::string::npos);
}

TEST(DoorStart, TheCallersFirstByteWaitsOnlyForTheNodesFilesAndTheLine) {
    // The caller waits for the first byte from the moment the BBS starts
    // the door: the node's lock, its drop file and configuration and the
    // line come first, the conference list and the message base after it.
    DoorBbs bbs;
    CallerLine line;
    TempDir logs;
    const std::string log = logs.path() + "/trace";
    DoorProcess door(UnderStrace(bbs.Options({"-N1", "-K250000"}, &line), {}, log, "openat,write,writev", 16));
    ASSERT_TRUE(line.WaitFor(SubjectPrompt(), 20000)) << door.LocalOutput();
    line.Send("\r");  // a blank subject: the door ends
    ASSERT_EQ(door.Wait(20000), 0) << door.LocalOutput();

    const std::string lineName = line.slavePath().substr(line.slavePath().rfind('/') + 1);
    const std::vector<TracedCall> calls = ReadTrace(log);
    std::size_t first = 0;
    while (first < calls.size() &&
           !((calls[first].syscall == "write" || calls[first].syscall == "writev") && calls[first].file == lineName))
        ++first;
    ASSERT_LT(first, calls.size()) << "nothing was written to " << line.slavePath();
    EXPECT_NE(calls[first].line.find("\"\\r\\n\""), std::string::npos) << calls[first].line;

    const auto opened = [&](std::size_t from, std::size_t to, const std::string& name) {
        for (std::size_t i = from; i < to; ++i)
            if (calls[i].syscall == "openat" && calls[i].line.find("/" + name + "\"") != std::string::npos) return true;
        return false;
    };
    for (const std::string name : {"PCEDOOR.DA1", "EXPRESS.CF1"})
        EXPECT_TRUE(opened(0, first, name)) << name << " is needed before the first byte";
    for (const std::string name : {"CONFER.CFG", "HEADERS.DAT", "MSGTEXT.DAT"}) {
        EXPECT_FALSE(opened(0, first, name)) << name << " was opened before the caller's first byte";
        EXPECT_TRUE(opened(first, calls.size(), name)) << name << " was never opened";
    }
}
