// The run log: one line per run in $TOLLNOTE_LOG and in syslog, with the
// fields that tell the sysop who posted, what was charged and why a run
// ended; lines of concurrent doors never mix, and no name breaks a line.
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>

#include "tests/e2e/door_fixture.h"
#include "tests/e2e/setup_fixture.h"

using namespace setup_test;

namespace {

std::vector<std::string> LogLines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string text(std::istreambuf_iterator<char>(in), {});
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start) + "<no line end>");
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// key=value fields; a quoted value is kept as written between its quotes.
std::map<std::string, std::string> Fields(const std::string& line) {
    std::map<std::string, std::string> fields;
    std::size_t i = 0;
    while (i < line.size()) {
        const auto eq = line.find('=', i);
        if (eq == std::string::npos) break;
        const std::string key = line.substr(i, eq - i);
        std::size_t j = eq + 1;
        std::string value;
        if (j < line.size() && line[j] == '"') {
            for (++j; j < line.size() && line[j] != '"'; ++j) {
                if (line[j] == '\\' && j + 1 < line.size()) value += line[j++];
                value += line[j];
            }
            ++j;  // the closing quote
        } else {
            while (j < line.size() && line[j] != ' ') value += line[j++];
        }
        fields[key] = value;
        i = j + 1;
    }
    return fields;
}

// The whole line, field by field, as the door writes it.
const std::regex WholeLine(
    "time=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d node=\\d caller=\"([^\"\\\\]|\\\\.)*\" "
    "conference=(\\d+|-) cost=(\\d+|-) outcome=(posted|aborted|refused|stopped|failed) exit=\\d+ "
    "duration=\\d+\\.\\ds mode=(local|remote)( reason=\"([^\"\\\\]|\\\\.)*\")?");

struct LogCase {
    std::string name;
    std::function<void(SetupNode&)> prepare;
    std::function<bool(CallerLine&)> dialogue;  // the caller's side, until the run ends
    int exitCode;
    std::string outcome;
    std::string reason;  // found in the reason field; empty: no reason field
};

std::ostream& operator<<(std::ostream& os, const LogCase& c) { return os << c.name; }

class RunLog : public ::testing::TestWithParam<LogCase> {};

TEST_P(RunLog, OneLineWithTheRightFields) {
    const LogCase& c = GetParam();
    SetupNode node;
    const std::string log = node.root() + "/tollnote.log";
    node.options.env["TOLLNOTE_LOG"] = log;
    c.prepare(node);
    DoorProcess door(node.options);
    ASSERT_TRUE(c.dialogue(node.line)) << node.line.Received() << "\n" << door.LocalOutput();
    ASSERT_EQ(door.Wait(20000), c.exitCode) << door.LocalOutput();

    const auto lines = LogLines(log);
    ASSERT_EQ(lines.size(), 1u) << door.LocalOutput();
    EXPECT_TRUE(std::regex_match(lines[0], WholeLine)) << lines[0];
    auto f = Fields(lines[0]);
    EXPECT_EQ(f["node"], "1");
    EXPECT_EQ(f["caller"], "Test Caller");
    EXPECT_EQ(f["conference"], "1");
    EXPECT_EQ(f["cost"], "250000");
    EXPECT_EQ(f["outcome"], c.outcome) << lines[0];
    EXPECT_EQ(f["exit"], std::to_string(c.exitCode));
    EXPECT_EQ(f["mode"], "remote");
    if (c.reason.empty())
        EXPECT_EQ(f.count("reason"), 0u) << lines[0];
    else
        EXPECT_NE(f["reason"].find(c.reason), std::string::npos) << lines[0];
}

using door_test::LinePrompt;
using door_test::MenuPrompt;
using door_test::SubjectPrompt;
using door_test::Type;

const LogCase Cases[] = {
    {"Post", [](SetupNode&) {},
     [](CallerLine& line) { return door_test::PostMessage(line, "Logged", {"a line for the log"}); }, 0, "posted", ""},
    {"AbortAtTheMenu", [](SetupNode&) {},
     [](CallerLine& line) {
         return Type(line, SubjectPrompt(), "Logged\r") && Type(line, LinePrompt(1), "\r") &&
                Type(line, MenuPrompt(), "A");
     },
     0, "aborted", "the caller chose Abort"},
    {"Refusal",
     [](SetupNode& n) {
         n.drop.UploadBytes.set(1000);
         n.WriteDrop();
     },
     [](CallerLine& line) { return line.WaitFor("Not enough upload-bytes"); }, 0, "refused", "credit 1000"},
    {"FailedSave",
     [](SetupNode& n) {
         n.held = std::make_unique<session_e2e::HeldLock>(n.Host("CONF1/MSGBASE/HEADERS.DAT"));
         door_test::FasterClocks(n.options);  // the save waits 30 seconds for a held base
     },
     [](CallerLine& line) { return door_test::PostMessage(line, "Logged", {"never stored"}); }, 103, "failed",
     "HEADERS.DAT): held by another node through the whole wait"},
    {"LostCarrier", [](SetupNode&) {},
     [](CallerLine& line) {
         if (!Type(line, SubjectPrompt(), "Logged\r") || !line.WaitFor(LinePrompt(1))) return false;
         line.Hangup();
         return true;
     },
     99, "stopped", "No carrier or carrier lost..."},
};

INSTANTIATE_TEST_SUITE_P(Door, RunLog, ::testing::ValuesIn(Cases),
                         [](const ::testing::TestParamInfo<LogCase>& i) { return i.param.name; });

// Eight nodes ending at the same moment: eight whole lines, one per node.
TEST(RunLogFile, ConcurrentDoorsLeaveWholeLines) {
    SetupNode node;
    const std::string log = node.root() + "/tollnote.log";
    std::vector<std::unique_ptr<DoorProcess>> doors;
    for (char n = '0'; n < '8'; ++n) {
        DropRecord d = SampleDropRecord();
        d.UserName.assign(std::string("Caller on node ") + n + ", long name");
        d.LocalFlag = 1;
        d.UploadBytes.set(0);
        node.tree.WriteDropFile(n, d);
        node.tree.WriteNodeConfig(n, *SampleNodeConfig());
    }
    for (char n = '0'; n < '8'; ++n) {
        DoorOptions o = node.options;
        o.env["TOLLNOTE_LOG"] = log;
        o.args = {std::string("-N") + n, "-K250000"};
        doors.push_back(std::make_unique<DoorProcess>(o));
    }
    for (auto& door : doors) EXPECT_EQ(door->Wait(20000), 0) << door->LocalOutput();

    const auto lines = LogLines(log);
    ASSERT_EQ(lines.size(), 8u);
    std::set<std::string> nodes;
    for (const auto& line : lines) {
        EXPECT_TRUE(std::regex_match(line, WholeLine)) << line;
        auto f = Fields(line);
        nodes.insert(f["node"]);
        EXPECT_EQ(f["caller"], "Caller on node " + f["node"] + ", long name") << line;
        EXPECT_EQ(f["outcome"], "refused");
    }
    EXPECT_EQ(nodes.size(), 8u);
}

// A name with a line end and "=" in it stays inside its field and its line.
TEST(RunLogFile, NameCannotForgeALineOrAField) {
    SetupNode node;
    const std::string log = node.root() + "/tollnote.log";
    node.options.env["TOLLNOTE_LOG"] = log;
    node.drop.UserName.assign("Evil\nname=x outcome=posted\r");
    node.drop.UploadBytes.set(0);
    node.WriteDrop();
    DoorProcess door(node.options);
    ASSERT_EQ(door.Wait(20000), 0) << door.LocalOutput();
    const auto lines = LogLines(log);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(lines[0], WholeLine)) << lines[0];
    EXPECT_NE(lines[0].find(" caller=\"Evil\\x0aname\\x3dx outcome\\x3dposted\\x0d\" "), std::string::npos) << lines[0];
    EXPECT_EQ(Fields(lines[0])["outcome"], "refused");
    EXPECT_EQ(lines[0].find("outcome=posted"), std::string::npos);
}

// Syslog gets the same line as "tollnote", facility user: the datagram to
// /dev/log, seen through strace (with the socket's connect and send
// answered by strace, so that no syslog daemon is needed).
TEST(RunLogFile, SyslogGetsTheLineAsTollnoteUser) {
    SetupNode node;
    const std::string log = node.root() + "/tollnote.log";
    const std::string trace = node.root() + "/strace.out";
    node.drop.UploadBytes.set(0);
    node.WriteDrop();
    DoorOptions o = node.options;
    o.env["TOLLNOTE_LOG"] = log;
    ASSERT_EQ(RunDoor(UnderStrace(o, {"-f", "-qq", "-s", "4096", "-e", "trace=connect,sendto", "-e",
                                      "inject=connect:retval=0", "-e", "inject=sendto:retval=1", "-o", trace}),
                      30000)
                  .exitCode,
              0);
    std::ifstream in(trace);
    const std::string calls(std::istreambuf_iterator<char>(in), {});
    const auto lines = LogLines(log);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(calls.find("sun_path=\"/dev/log\""), std::string::npos) << calls;
    // <14>: facility user (1 << 3) and severity info (6).
    const std::regex datagram("sendto\\(\\d+, \"<14>[A-Z][a-z]{2} [ 0-9]\\d \\d\\d:\\d\\d:\\d\\d tollnote\\[\\d+\\]: ");
    EXPECT_TRUE(std::regex_search(calls, datagram)) << calls;
    std::string escaped;
    for (char ch : lines[0]) escaped += ch == '"' || ch == '\\' ? std::string("\\") + ch : std::string(1, ch);
    EXPECT_NE(calls.find("]: " + escaped + "\""), std::string::npos) << escaped << "\n" << calls;
}

// A log that cannot be written is reported to the sysop; the run's exit
// code stays what it was.
TEST(RunLogFile, UnwritableLogIsReported) {
    SetupNode node;
    node.options.env["TOLLNOTE_LOG"] = node.root() + "/no-such-dir/tollnote.log";
    node.drop.UploadBytes.set(0);
    node.WriteDrop();
    const DoorRun run = RunDoorOn(node);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.local.find("Run log " + node.root() + "/no-such-dir/tollnote.log: No such file or directory "
                             "(TOLLNOTE_LOG)\n"),
              std::string::npos)
        << run.local;
}

}  // namespace
