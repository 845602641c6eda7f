// tollnote --check on a good node: every check ok, exit 0, nothing in the
// tree changed, and the caller's port never opened (seen through strace).
#include <fstream>
#include <iterator>
#include <sstream>

#include "tests/e2e/setup_fixture.h"

using namespace setup_test;

namespace {

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every file of the tree, name and bytes, to compare before and after.
std::string TreeImage(const std::string& root) {
    std::string image;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.is_regular_file()) image += entry.path().string() + "\n" + ReadText(entry.path()) + "\n";
    return image;
}

TEST(SetupCheck, GoodNodePassesWithoutOpeningTheCallersPort) {
    SetupNode node;
    node.options.env["TOLLNOTE_LOG"] = node.root() + "/tollnote.log";
    const std::string before = TreeImage(node.root());
    const termios lineBefore = session_e2e::LineSettings(node.line);

    const std::string trace = node.root() + "/strace.out";
    DoorOptions o = node.options;
    o.args = {"--check", "-N1", "-K250000"};
    const DoorResult check =
        RunDoor(UnderStrace(o, {"-f", "-qq", "-e", "trace=open,openat,openat2,creat", "-o", trace}), 30000);
    ASSERT_EQ(check.exitCode, 0) << check.localOutput;

    std::istringstream lines(check.localOutput);
    std::string line, last;
    int ok = 0;
    while (std::getline(lines, line)) {
        if (line.rfind("ok    ", 0) == 0)
            ++ok;
        else
            last = line;
    }
    EXPECT_EQ(last, "All " + std::to_string(ok) + " checks passed.") << check.localOutput;
    for (const std::string& expected :
         {"ok    TOLLNOTE_DRIVE_C: " + node.root() + "\n", "ok    PCEXPRESS: C:\\PCE\\ is " + node.Host("") + "\n",
          "ok    node configuration: " + node.Host("EXPRESS.CF1") + "\n",
          "ok    drop file: " + node.Host("PCEDOOR.DA1") + "\n",
          "ok    CONFER.CFG: " + node.Host("CONFER.CFG") + ", 1 conference\n",
          "ok    conference 1: C:\\PCE\\CONF1\\MSGBASE\\ is " + node.Host("CONF1/MSGBASE") + ", 0 messages, 0 lines\n",
          "ok    caller's port: " + node.line.slavePath() + ", pseudo-terminal (COM1 from C:\\PCE\\PCEDOOR.DA1, "
                                                             "TOLLNOTE_COM1=" + node.line.slavePath() + ")\n",
          "ok    run log: " + node.root() + "/tollnote.log (TOLLNOTE_LOG, created at the first run) and syslog\n"})
        EXPECT_NE(check.localOutput.find(expected), std::string::npos) << expected << "--- check:\n" << check.localOutput;

    // The trace saw the node's files opened, and never the caller's line.
    const std::string opens = ReadText(trace);
    EXPECT_NE(opens.find("PCEDOOR.DA1"), std::string::npos) << opens;
    EXPECT_EQ(opens.find(node.line.slavePath()), std::string::npos) << opens;
    std::filesystem::remove(trace);
    EXPECT_EQ(TreeImage(node.root()), before) << "the check changed a file";
    EXPECT_FALSE(std::filesystem::exists(node.root() + "/tollnote.log"));
    const termios lineAfter = session_e2e::LineSettings(node.line);
    EXPECT_EQ(lineAfter.c_lflag, lineBefore.c_lflag);
    EXPECT_EQ(lineAfter.c_cflag, lineBefore.c_cflag);
}

// A home and a conference given as host paths are named once: the DOS
// form "... is ..." only stands beside a DOS path.
TEST(SetupCheck, HostPathsAreNamedOnce) {
    for (const std::string slash : {"", "/"}) {
        SCOPED_TRACE("PCEXPRESS ending in '" + slash + "'");
        SetupNode node;
        node.tree.WriteConferences({node.tree.root() + "/CONF1/"});
        node.options.env["PCEXPRESS"] = node.tree.root() + slash;
        node.options.env["TOLLNOTE_DRIVE_C"] = std::nullopt;
        const DoorResult check = RunCheck(node);
        EXPECT_EQ(check.exitCode, 0) << check.localOutput;
        EXPECT_EQ(check.localOutput.rfind("ok    PCEXPRESS: " + node.tree.root() + "\n", 0), 0u) << check.localOutput;
        EXPECT_NE(check.localOutput.find("ok    conference 1: " + node.Host("CONF1/MSGBASE") + ", 0 messages, 0 lines\n"),
                  std::string::npos)
            << check.localOutput;
        EXPECT_EQ(check.localOutput.find(" is /"), std::string::npos) << check.localOutput;
    }
}

// A caller handed over as a socket or standard I/O exists only at run
// time: the check passes it without looking, and a value that names no
// line fails with the forms it may take.
TEST(SetupCheck, SocketAndStandardIoLinesAreNotLookedAt) {
    struct Row {
        const char* value;
        int exitCode;
        const char* shown;
    };
    for (const Row& row : {Row{"fd:3", 0, "ok    caller's port: fd:3, handed over by the BBS with the caller"},
                           Row{"telnet:stdio", 0, "ok    caller's port: telnet:stdio, handed over by the BBS"},
                           Row{"tcp:23", 1, "FAIL  caller's port: tcp:23 names no line"}}) {
        SCOPED_TRACE(row.value);
        SetupNode node;
        DoorOptions o = node.options;
        o.env["TOLLNOTE_COM1"] = row.value;
        o.args = {"--check", "-N1", "-K250000"};
        const DoorResult check = RunDoor(o, 30000);
        EXPECT_EQ(check.exitCode, row.exitCode) << check.localOutput;
        EXPECT_NE(check.localOutput.find(row.shown), std::string::npos) << check.localOutput;
    }
}

// A warning names what needs care and leaves the exit code at 0: only a
// failure makes the check fail.
TEST(SetupCheck, WarningsPassWithTheirCount) {
    SetupNode node;
    DoorOptions o = node.options;
    o.env["TOLLNOTE_LOG"] = "tollnote.log";
    o.args = {"--check", "-N1", "-K250000"};
    const DoorResult check = RunDoor(o, 30000);
    EXPECT_EQ(check.exitCode, 0) << check.localOutput;
    EXPECT_NE(check.localOutput.find("WARN  run log: tollnote.log (TOLLNOTE_LOG"), std::string::npos)
        << check.localOutput;
    EXPECT_NE(check.localOutput.find("give TOLLNOTE_LOG an absolute path"), std::string::npos) << check.localOutput;
    EXPECT_NE(check.localOutput.find(" checks passed, 1 with a warning.\n"), std::string::npos) << check.localOutput;
}

TEST(SetupCheck, DamagedBaseAndBadSwitches) {
    SetupNode node;
    // A header whose lines lie beyond the end of MSGTEXT.DAT.
    MessageHeader header{};
    header.FirstLine.set(0);
    header.LastLine.set(4);
    node.tree.AppendHeader("CONF1", header);
    const DoorResult check = RunCheck(node);
    EXPECT_EQ(check.exitCode, 1) << check.localOutput;
    EXPECT_NE(check.localOutput.find("FAIL  conference 1: message 1 (lines 0..4): beyond the end of MSGTEXT.DAT (0 lines)."
                                     " Fix: tollnote-msgbase check " + node.Host("CONF1/MSGBASE")),
              std::string::npos)
        << check.localOutput;
    EXPECT_NE(check.localOutput.find("1 of "), std::string::npos);

    // The other switches count as in a run: a bad one is the usual error.
    const DoorResult bad = RunCheck(node, {"-Nx"});
    EXPECT_EQ(bad.exitCode, 4) << bad.localOutput;
    EXPECT_NE(bad.localOutput.find("Invalid or missing value in /N:n. 'n' should be 0..9"), std::string::npos);

    // -L: the port is not looked at, as a local run would not open it.
    SetupNode fine;
    fine.options.env["TOLLNOTE_COM1"] = "/nonexistent";
    const DoorResult local = RunCheck(fine, {"-N1", "-L"});
    EXPECT_EQ(local.exitCode, 0) << local.localOutput;
    EXPECT_NE(local.localOutput.find("ok    caller's port: not used: -L makes the run local"), std::string::npos);
}

}  // namespace
