// How the door starts: the usage screen without arguments, and the Unix
// habits --help and --version that come before everything else.
#include "tests/e2e/door_fixture.h"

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
