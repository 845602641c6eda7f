// Set-up faults a sysop can fix: each misconfiguration, run on the real
// door, gives the door's own line and then one naming the host path as
// tried, the reason and the setting, with the documented exit code; the
// preflight check names the same fault.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "tests/e2e/setup_fixture.h"

using namespace setup_test;

namespace {

struct FaultCase {
    std::string name;
    std::function<void(SetupNode&)> breakIt;
    int exitCode;
    // The local lines expected, in this order. The node-file rows name
    // only the file, in whichever form the line gives it.
    std::function<std::vector<std::string>(const SetupNode&)> lines;
    // The start of the preflight's failing line; empty when the check passes.
    std::function<std::string(const SetupNode&)> failingCheck;
    bool callerAsked = false;  // the run reached the subject prompt
    std::string outcome = "failed";  // in the run log
};

std::ostream& operator<<(std::ostream& os, const FaultCase& c) { return os << c.name; }

class SetupFault : public ::testing::TestWithParam<FaultCase> {};

// The run log's line of a run: exactly one, with the fields as written.
std::string OnlyLogLine(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    EXPECT_EQ(lines.size(), 1u) << testing::PrintToString(lines);
    return lines.empty() ? std::string() : lines.back();
}

TEST_P(SetupFault, NamesPathReasonAndSetting) {
    const FaultCase& c = GetParam();
    SetupNode node;
    // Made before the fault, so that a door run as another user may write it.
    const std::string log = node.root() + "/tollnote.log";
    std::ofstream{log};
    node.options.env["TOLLNOTE_LOG"] = log;
    c.breakIt(node);
    if (const std::string why = WhyNotAsNobody(); node.options.runAsUid >= 0 && !why.empty()) GTEST_SKIP() << why;

    const DoorRun run = RunDoorOn(node);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.local;
    ExpectInOrder(run.local, c.lines(node));
    EXPECT_EQ(run.subjectAsked, c.callerAsked) << "the caller typed before the fault was found";

    // The run log tells the code the BBS got, and a fault as a failure
    // whenever the code is one.
    const std::string line = OnlyLogLine(log);
    EXPECT_NE(line.find(" exit=" + std::to_string(run.exitCode) + " "), std::string::npos) << line;
    EXPECT_NE(line.find(" outcome=" + c.outcome + " "), std::string::npos) << line;

    const DoorResult check = RunCheck(node);
    const std::string failing = c.failingCheck(node);
    if (failing.empty()) {
        EXPECT_EQ(check.exitCode, 0) << check.localOutput;
    } else {
        EXPECT_EQ(check.exitCode, 1) << check.localOutput;
        EXPECT_NE(("\n" + check.localOutput).find("\nFAIL  " + failing), std::string::npos)
            << "FAIL  " << failing << "\n--- check:\n" << check.localOutput;
    }
}

std::vector<std::string> Lines(std::initializer_list<std::string> lines) { return lines; }

const FaultCase Cases[] = {
    {"NoDriveMapping",
     [](SetupNode& n) { n.options.env["TOLLNOTE_DRIVE_C"] = std::nullopt; }, 0,
     [](const SetupNode&) {
         return Lines({"C:\\PCE\\CONFER.CFG not found!\n",
                       "C:\\PCE\\CONFER.CFG: drive C: is not mapped: TOLLNOTE_DRIVE_C is not set (PCEXPRESS=C:\\PCE)\n"});
     },
     [](const SetupNode&) { return std::string("TOLLNOTE_DRIVE_C: not set"); }},
    {"PcexpressNowhere",
     [](SetupNode& n) { n.options.env["PCEXPRESS"] = "/nonexistent/pce"; }, 0,
     [](const SetupNode&) {
         return Lines({"/NONEXISTENT/PCE\\CONFER.CFG not found!\n",
                       "/nonexistent/pce/CONFER.CFG: No such file or directory (PCEXPRESS=/nonexistent/pce)\n"});
     },
     [](const SetupNode&) { return std::string("PCEXPRESS: /nonexistent/pce: No such file or directory"); }},
    {"WrongNodeNumber",
     [](SetupNode& n) { n.options.args = {"-N2", "-K250000"}; }, 0,
     [](const SetupNode& n) {
         return Lines({"Node configuration C:\\PCE\\EXPRESS.CF2 (" + n.Host("EXPRESS.CF2") +
                       "), from PCEXPRESS: not found; the run is local.\n"});
     },
     [](const SetupNode& n) {
         return "node configuration: " + n.Host("EXPRESS.CF2") + ": No such file or directory (-N2, PCEXPRESS=C:\\PCE";
     },
     false, "refused"},  // a local run without the caller's credit
    {"NodeConfigHeld",
     [](SetupNode& n) {
         n.drop.UploadBytes.set(0);  // the run turns local: refused at once
         n.WriteDrop();
         n.held = std::make_unique<session_e2e::HeldLock>(n.Host("EXPRESS.CF1"));
     },
     0,
     [](const SetupNode& n) {
         return Lines({"Node configuration C:\\PCE\\EXPRESS.CF1 (" + n.Host("EXPRESS.CF1") +
                       "), from PCEXPRESS: held by another program through 21 attempts; the run is local.\n"});
     },
     [](const SetupNode&) { return std::string(); }, false, "refused"},
    {"NoSuchPort",
     [](SetupNode& n) { n.options.env["TOLLNOTE_COM1"] = n.root() + "/no-such-port"; }, 202,
     [](const SetupNode& n) {
         const std::string port = n.root() + "/no-such-port";
         return Lines({"Failed to open port...\n", "Error code: 202\n",
                       "COM1 from C:\\PCE\\PCEDOOR.DA1, TOLLNOTE_COM1=" + port + ": cannot open " + port +
                           " (No such file or directory)\n"});
     },
     [](const SetupNode& n) { return "caller's port: " + n.root() + "/no-such-port: No such file or directory"; }},
    {"PortNotATerminal",
     [](SetupNode& n) { n.options.env["TOLLNOTE_COM1"] = "/dev/null"; }, 202,
     [](const SetupNode&) {
         return Lines({"Failed to open port...\n", "Error code: 202\n",
                       "COM1 from C:\\PCE\\PCEDOOR.DA1, TOLLNOTE_COM1=/dev/null: /dev/null is not a terminal device\n"});
     },
     [](const SetupNode&) { return std::string("caller's port: /dev/null: not a terminal (character device 1:3)"); }},
    {"PortRefusedToTheDoorsUser",
     [](SetupNode& n) {
         n.RunAsNobody();
         chmod(n.line.slavePath().c_str(), 0620);
     },
     84,
     [](const SetupNode& n) {
         const std::string& port = n.line.slavePath();
         return Lines({"Failed to open port...\n", "Error code: 84\n",
                       "COM1 from C:\\PCE\\PCEDOOR.DA1, TOLLNOTE_COM1=" + port + ": cannot open " + port +
                           " (Permission denied)\n"});
     },
     [](const SetupNode& n) {
         return "caller's port: " + n.line.slavePath() + ": Permission denied: the door's user (uid 65534) may not open it";
     }},
    {"PortNumberOutOfRange",
     [](SetupNode& n) {
         n.drop.PortNumber = 9;
         n.WriteDrop();
     },
     202,
     [](const SetupNode&) {
         return Lines({"Failed to open port...\n", "Error code: 202\n",
                       "C:\\PCE\\PCEDOOR.DA1 names port 9: the port number must be 1..8 (COM1..COM8)\n"});
     },
     [](const SetupNode&) { return std::string("caller's port: C:\\PCE\\PCEDOOR.DA1 names port 9, not COM1..COM8"); }},
    {"MessageBaseMissing",
     [](SetupNode& n) { std::filesystem::remove_all(n.Host("CONF1/MSGBASE")); }, 103,
     [](const SetupNode& n) {
         const std::string setting = " (conference 1 in CONFER.CFG: C:\\PCE\\CONF1\\, TOLLNOTE_DRIVE_C=" + n.root() + ")\n";
         return Lines({"Error: C:\\PCE\\CONF1\\MSGBASE\\HEADERS.DAT\n",
                       n.Host("CONF1/MSGBASE/HEADERS.DAT") + ": No such file or directory" + setting,
                       "Error: C:\\PCE\\CONF1\\MSGBASE\\MSGTEXT.DAT\n",
                       n.Host("CONF1/MSGBASE/MSGTEXT.DAT") + ": No such file or directory" + setting});
     },
     [](const SetupNode& n) {
         return "conference 1: " + n.Host("CONF1/MSGBASE/HEADERS.DAT") + ": No such file or directory";
     }},
    {"MessageBaseNotWritable",
     [](SetupNode& n) {
         n.RunAsNobody();
         chmod(n.Host("CONF1/MSGBASE/MSGTEXT.DAT").c_str(), 0444);
     },
     103,
     [](const SetupNode& n) {
         return Lines({"Error: C:\\PCE\\CONF1\\MSGBASE\\MSGTEXT.DAT\n",
                       n.Host("CONF1/MSGBASE/MSGTEXT.DAT") +
                           ": Permission denied: the door's user (uid 65534) may not write it (conference 1 in "
                           "CONFER.CFG: C:\\PCE\\CONF1\\, TOLLNOTE_DRIVE_C=" + n.root() + ")\n"});
     },
     [](const SetupNode& n) {
         return "conference 1: " + n.Host("CONF1/MSGBASE/MSGTEXT.DAT") + ": Permission denied";
     }},
    {"ConferenceNotInTheList",
     [](SetupNode& n) {
         n.drop.ConferenceNumber = 4;
         n.WriteDrop();
     },
     100, [](const SetupNode&) { return Lines({"I/O error 100 (disk read error): CONFER.CFG: conference 4\n"}); },
     [](const SetupNode& n) {
         return "CONFER.CFG: " + n.Host("CONFER.CFG") + ", 1 conference, but the caller's conference is 4";
     }},
    {"ConferenceListUnreadable",
     [](SetupNode& n) {
         n.RunAsNobody();
         chmod(n.Host("CONFER.CFG").c_str(), 0);
     },
     5,
     [](const SetupNode& n) {
         return Lines({"I/O error 5 (access denied): C:\\PCE\\CONFER.CFG\n",
                       n.Host("CONFER.CFG") + ": Permission denied: the door's user (uid 65534) may not read it "
                                              "(PCEXPRESS=C:\\PCE, TOLLNOTE_DRIVE_C=" + n.root() + ")\n"});
     },
     [](const SetupNode& n) { return "CONFER.CFG: " + n.Host("CONFER.CFG") + ": Permission denied"; }},
    {"ConferenceListReadOnly",
     [](SetupNode& n) {
         n.RunAsNobody();
         chmod(n.Host("CONFER.CFG").c_str(), 0444);
         chmod(n.Host("EXPRESS.CF1").c_str(), 0444);
     },
     // Only read, so read permission is enough: the run is remote and the
     // caller reaches the subject prompt.
     0, [](const SetupNode&) { return Lines({}); }, [](const SetupNode&) { return std::string(); }, true, "aborted"},
    // Not there: the normal end the BBS expects, logged as the set-up
    // fault it is.
    {"ConferenceListMissing",
     [](SetupNode& n) { std::filesystem::remove(n.Host("CONFER.CFG")); }, 0,
     [](const SetupNode& n) {
         return Lines({"C:\\PCE\\CONFER.CFG not found!\n",
                       n.Host("CONFER.CFG") + ": No such file or directory (PCEXPRESS=C:\\PCE, TOLLNOTE_DRIVE_C=" +
                           n.root() + ")\n"});
     },
     [](const SetupNode& n) { return "CONFER.CFG: " + n.Host("CONFER.CFG") + ": No such file or directory"; }},
    // There, but no file to read: access denied, and no wait on a FIFO.
    {"ConferenceListIsADirectory",
     [](SetupNode& n) {
         std::filesystem::remove(n.Host("CONFER.CFG"));
         std::filesystem::create_directory(n.Host("CONFER.CFG"));
     },
     5,
     [](const SetupNode& n) {
         return Lines({"I/O error 5 (access denied): C:\\PCE\\CONFER.CFG\n",
                       n.Host("CONFER.CFG") + ": a directory, not a regular file (PCEXPRESS=C:\\PCE, TOLLNOTE_DRIVE_C=" +
                           n.root() + ")\n"});
     },
     [](const SetupNode& n) { return "CONFER.CFG: " + n.Host("CONFER.CFG") + ": a directory, not a regular file"; }},
    {"ConferenceListIsAFifo",
     [](SetupNode& n) {
         std::filesystem::remove(n.Host("CONFER.CFG"));
         mkfifo(n.Host("CONFER.CFG").c_str(), 0644);
     },
     5,
     [](const SetupNode& n) {
         return Lines({"I/O error 5 (access denied): C:\\PCE\\CONFER.CFG\n",
                       n.Host("CONFER.CFG") + ": a FIFO, not a regular file (PCEXPRESS=C:\\PCE, TOLLNOTE_DRIVE_C=" +
                           n.root() + ")\n"});
     },
     [](const SetupNode& n) { return "CONFER.CFG: " + n.Host("CONFER.CFG") + ": a FIFO, not a regular file"; }},
    // A drop file that is no file counts as missing, as a DOS file search
    // sees it, and says what it is.
    {"DropFileIsAFifo",
     [](SetupNode& n) {
         std::filesystem::remove(n.Host("PCEDOOR.DA1"));
         mkfifo(n.Host("PCEDOOR.DA1").c_str(), 0644);
     },
     0,
     [](const SetupNode& n) {
         return Lines({"Drop file C:\\PCE\\PCEDOOR.DA1 (" + n.Host("PCEDOOR.DA1") +
                       "), from PCEXPRESS: a FIFO, not a regular file; the run is local.\n"});
     },
     [](const SetupNode& n) { return "drop file: " + n.Host("PCEDOOR.DA1") + ": a FIFO, not a regular file"; }, false,
     "refused"},
    {"DropFileNotWritable",
     [](SetupNode& n) {
         n.RunAsNobody();
         chmod(n.Host("PCEDOOR.DA1").c_str(), 0444);
     },
     5, [](const SetupNode&) { return Lines({"PCEDOOR.DA1", "Permission denied"}); },
     [](const SetupNode& n) {
         return "drop file: " + n.Host("PCEDOOR.DA1") + ": Permission denied: the door's user (uid 65534) may not write it";
     }},
};

INSTANTIATE_TEST_SUITE_P(Door, SetupFault, ::testing::ValuesIn(Cases),
                         [](const ::testing::TestParamInfo<FaultCase>& i) { return i.param.name; });

// A host-path home directory long enough that the BBS's 79-character cut
// would drop the node digit from the file names (70), or cut the directory
// itself (100): the node files are found and the run is remote.
TEST(SetupPaths, LongHostPathHomeKeepsTheNodeFiles) {
    for (const std::size_t length : {70u, 100u}) {
        SCOPED_TRACE(length);
        const std::size_t prefix = TempDir().path().size() + 1;  // the same length for every TempDir
        SetupNode node(std::string(length - prefix, 'h'));
        ASSERT_EQ(node.tree.root().size(), length);
        node.tree.WriteConferences({node.tree.root() + "/CONF1/"});
        node.options.env["PCEXPRESS"] = node.tree.root();
        node.options.env["TOLLNOTE_DRIVE_C"] = std::nullopt;

        const DoorRun run = RunDoorOn(node);
        EXPECT_EQ(run.exitCode, 0) << run.local;
        EXPECT_TRUE(run.subjectAsked) << "the run went local: " << run.local;
        const DoorResult check = RunCheck(node);
        EXPECT_EQ(check.exitCode, 0) << check.localOutput;
    }
}

}  // namespace
