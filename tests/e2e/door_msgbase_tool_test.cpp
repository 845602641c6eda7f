// The sysop tool tollnote-msgbase: what it prints and the damage its check
// finds, with the exit status a script can test.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <filesystem>

#include "tests/e2e/door_fixture.h"
#include "tests/support/other_user.h"
#include "tests/support/tmux_pane.h"

using namespace door_test;

namespace {

// Runs the tool through the same helper as the door, so its exit code and its output come back
// together in one DoorResult. The environment is empty unless a test passes one.
DoorResult Tool(std::vector<std::string> args, std::map<std::string, std::optional<std::string>> env = {}) {
    DoorOptions o;
    o.env = std::move(env);
    o.program = std::string(TOLLNOTE_BUILD_DIR) + "/tollnote-msgbase";
    o.args = std::move(args);
    return RunDoor(o, 15000);
}

// A message base to build and the verdict expected on it. Each pair in headers is a first and last
// line, counted from 0 with both ends included, so {0, 2} owns three lines. The number of lines in
// the text file is set apart from them, which lets a header point past the end.
struct DamageRow {
    const char* name;
    std::vector<std::pair<int32_t, int32_t>> headers;
    int lines;
    int headerTail, textTail;  // bytes of a partial record at the end
    std::string finding;       // empty: consistent
    bool warning = false;      // the finding harms nothing: exit 0
    bool lastTorn = false;     // the last header's first bytes read as zeros
};

std::ostream& operator<<(std::ostream& os, const DamageRow& r) { return os << r.name; }

class ToolCheck : public ::testing::TestWithParam<DamageRow> {};

TEST_P(ToolCheck, FindsDamageAndSaysSo) {
    const DamageRow& row = GetParam();
    DoorBbs bbs;
    for (auto [first, last] : row.headers) {
        MessageHeader h = Header("Someone", first, last);
        // Zeroes everything before FirstLine and leaves the line range readable, like a header of
        // which only the later part reached the disk. The last header is recognised by its last
        // line, so a row with lastTorn needs a value there that no earlier header has. The cast to
        // void* avoids GCC's warning about memset on a class type.
        if (row.lastTorn && last == row.headers.back().second) std::memset(static_cast<void*>(&h), 0, offsetof(MessageHeader, FirstLine));
        bbs.tree().AppendHeader("CONF1", h);
    }
    auto text = TextLines(std::vector<std::string>(std::size_t(row.lines), "a line"));
    // Growing the vector adds zero bytes, fewer than a whole record, so the file no longer ends on
    // a record boundary; a tail of 0 changes nothing.
    text.resize(text.size() + std::size_t(row.textTail), 0);
    bbs.tree().WriteFile("CONF1/MSGBASE/MSGTEXT.DAT", text);
    // The headers were appended one by one, so the file is read back, lengthened by the tail and
    // written again as a whole.
    auto headers = bbs.File("CONF1/MSGBASE/HEADERS.DAT");
    headers.resize(headers.size() + std::size_t(row.headerTail), 0);
    bbs.tree().WriteFile("CONF1/MSGBASE/HEADERS.DAT", headers);

    const DoorResult r = Tool({"check", bbs.tree().Path("CONF1")});
    // A warning still counts as consistent: exit 0 and an "ok: " line, with the finding printed as
    // "warning: " and counted. A script that tests only the exit status therefore passes such a
    // base.
    if (row.finding.empty() || row.warning) {
        EXPECT_EQ(r.exitCode, 0) << r.localOutput;
        EXPECT_NE(r.localOutput.find("ok: "), std::string::npos);
        EXPECT_EQ(r.localOutput.find("damaged: "), std::string::npos) << r.localOutput;
        if (row.warning) {
            EXPECT_NE(r.localOutput.find("warning: " + row.finding), std::string::npos) << r.localOutput;
            EXPECT_NE(r.localOutput.find(", 1 warning\n"), std::string::npos) << r.localOutput;
        } else {
            EXPECT_EQ(r.localOutput.find("warning: "), std::string::npos) << r.localOutput;
        }
    } else {
        EXPECT_EQ(r.exitCode, 1) << r.localOutput;
        EXPECT_NE(r.localOutput.find(row.finding), std::string::npos) << r.localOutput;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Door, ToolCheck,
    ::testing::Values(DamageRow{"Empty", {}, 0, 0, 0, ""},
                      DamageRow{"WithGaps", {{0, 2}, {4, 6}}, 7, 0, 0, ""},
                      DamageRow{"PartialHeader", {{0, 2}}, 3, 20, 0, "HEADERS.DAT ends with a partial record"},
                      // The trace of a save cut short before its header: harmless.
                      DamageRow{"PartialText", {{0, 2}}, 3, 0, 5,
                                "MSGTEXT.DAT ends with a partial record (5 bytes): the harmless trace of an "
                                "interrupted save",
                                true},
                      DamageRow{"TornHeader", {{0, 2}, {3, 4}}, 5, 0, 0,
                                "message 2 (lines 3..4): its To and From are empty", true, true},
                      DamageRow{"TornHeaderSharingLines", {{0, 2}, {2, 4}}, 5, 0, 0, "messages 1 and 2 share line 2",
                                false, true},
                      DamageRow{"BeyondTheEnd", {{0, 2}, {3, 9}}, 5, 0, 0, "beyond the end of MSGTEXT.DAT"},
                      DamageRow{"Overlap", {{0, 4}, {4, 6}}, 7, 0, 0, "messages 1 and 2 share line 4"},
                      DamageRow{"CoveredBySpanningMessage", {{0, 20}, {5, 6}, {10, 11}}, 21, 0, 0,
                                "messages 1 and 3 share line 10"},
                      DamageRow{"Reversed", {{5, 3}}, 6, 0, 0, "not in order"}),
    [](const ::testing::TestParamInfo<DamageRow>& r) { return std::string(r.param.name); });

TEST(ToolPrints, MessagesDropFileConferencesAndUsage) {
    DoorBbs bbs;
    CallerLine line;
    DoorProcess door(bbs.Options({"-N1", "-K250000"}, &line));
    // Two lines are typed but the list below reports three: the door stores one more line with the
    // message.
    ASSERT_TRUE(PostMessage(line, "Tool subject", {"first tool line", "second tool line"}));
    ASSERT_EQ(door.Wait(15000), 0);

    const DoorResult list = Tool({"list", bbs.tree().Path("CONF1")});
    EXPECT_EQ(list.exitCode, 0);
    for (const char* text : {"1 message, 3 lines", "Tool subject", "Test Caller", "'Tollnote 0.3 by Quilm   '",
                             "| first tool line\n", "| second tool line\n"})
        EXPECT_NE(list.localOutput.find(text), std::string::npos) << text << "\n" << list.localOutput;

    const DoorResult drop = Tool({"drop", bbs.tree().Path("PCEDOOR.DA1")});
    EXPECT_EQ(drop.exitCode, 0);
    // The sample credit of 1000000 less the price of 250000 gives 750000, so the tool is reading
    // the record as the door left it after the charge.
    for (const char* text : {"User             Test Caller\n", "Upload bytes     750000\n", "Posted flag      1\n"})
        EXPECT_NE(drop.localOutput.find(text), std::string::npos) << text << "\n" << drop.localOutput;

    // This command takes the BBS home, where CONFER.CFG lies; list and check take a conference
    // directory.
    const DoorResult conferences = Tool({"conferences", bbs.tree().root()});
    EXPECT_EQ(conferences.exitCode, 0);
    EXPECT_NE(conferences.localOutput.find("C:\\CONF1\\"), std::string::npos) << conferences.localOutput;

    // Status 2 stands for a run that could not do its work, here for want of a command and below
    // for a directory that does not exist. A script can tell it from 1, which means damage was
    // found.
    EXPECT_EQ(Tool({}).exitCode, 2);
    const DoorResult help = Tool({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.localOutput.find("Examples:"), std::string::npos);
    EXPECT_EQ(Tool({"check", bbs.tree().Path("nowhere")}).exitCode, 2);
}

}  // namespace

namespace {

// What a sysop's mistakes and a damaged tree do to the tool: exit 2 with a
// line naming the file and the reason, never an abort.
TEST(ToolFaults, DirectoriesUnreadableFilesAndReadErrorsExitTwo) {
    DoorBbs bbs;
    std::filesystem::create_directories(bbs.tree().Path("EMPTY"));
    // A directory under the name of a data file: Linux lets it be opened for reading and fails the
    // read itself, so the error appears later than for a missing file.
    std::filesystem::create_directories(bbs.tree().Path("DIRBASE/MSGBASE/HEADERS.DAT"));
    bbs.tree().WriteFile("DIRBASE/MSGBASE/MSGTEXT.DAT", {});
    bbs.tree().WriteFile("SECRET.DA1", std::vector<uint8_t>(1704, 0));
    // Root reads a file whatever its mode, so this row proves something only when the tool runs as
    // another user; asNobody marks it.
    chmod(bbs.tree().Path("SECRET.DA1").c_str(), 0);
    const std::string empty = bbs.tree().Path("EMPTY");
    struct Case {
        std::vector<std::string> args;
        std::string message;
        bool asNobody = false;
    };
    // EMPTY serves twice, as a drop file that is a directory and as a BBS home without CONFER.CFG.
    // /proc/self/mem opens normally but fails at the first read, because nothing is mapped at
    // address 0, which gives a real input/output error without a faulty disk.
    const Case cases[] = {
        {{"drop", empty}, "cannot read " + empty + ": Is a directory\n"},
        {{"conferences", empty}, "cannot read " + empty + "/CONFER.CFG: No such file or directory\n"},
        {{"list", bbs.tree().Path("DIRBASE")}, bbs.tree().Path("DIRBASE/MSGBASE/HEADERS.DAT") + ": Is a directory\n"},
        {{"check", bbs.tree().Path("DIRBASE")}, bbs.tree().Path("DIRBASE/MSGBASE/HEADERS.DAT") + ": Is a directory\n"},
        {{"drop", "/proc/self/mem"}, "cannot read /proc/self/mem: Input/output error\n"},
        {{"drop", bbs.tree().Path("SECRET.DA1")}, "cannot read " + bbs.tree().Path("SECRET.DA1") + ": Permission denied\n",
         true},
    };
    // An empty string means the test can run a program as nobody; otherwise it holds the reason,
    // which ends up in the skip message.
    const std::string whyNot = WhyNotAsNobody();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        if (c.asNobody && !whyNot.empty()) continue;
        DoorOptions o;
        o.program = std::string(TOLLNOTE_BUILD_DIR) + "/tollnote-msgbase";
        o.args = c.args;
        if (c.asNobody) {
            o.runAsUid = Nobody;
            // To reach the file, nobody needs search permission on every directory above it, so
            // the temporary directory and the BBS root are opened. Without this the refusal could
            // come from a directory and not from the file's own mode.
            chmod(std::filesystem::path(bbs.tree().root()).parent_path().c_str(), 0755);
            chmod(bbs.tree().root().c_str(), 0755);
        }
        const DoorResult r = RunDoor(o, 15000);
        EXPECT_EQ(r.exitCode, 2) << r.localOutput;
        EXPECT_NE(r.localOutput.find("tollnote-msgbase: "), std::string::npos) << r.localOutput;
        EXPECT_NE(r.localOutput.find(c.message), std::string::npos) << r.localOutput;
    }
    // The skip comes after the loop because GTEST_SKIP returns from the test: placed earlier, it
    // would drop the rows that need no other user.
    if (!whyNot.empty()) GTEST_SKIP() << "the other rows passed; the unreadable drop file " << whyNot;
}

TEST(ToolPrints, CountsInSingularAndPlural) {
    DoorBbs bbs;
    bbs.tree().AppendHeader("CONF1", Header("Someone", 0, 0));
    bbs.tree().WriteFile("CONF1/MSGBASE/MSGTEXT.DAT", TextLines({"one line"}));
    const std::string base = bbs.tree().Path("CONF1/MSGBASE");
    // Here the path is the MSGBASE directory itself, while other tests pass the conference
    // directory above it; the tool accepts both.
    EXPECT_NE(Tool({"list", base}).localOutput.find(base + ": 1 message, 1 line\n"), std::string::npos);
    EXPECT_NE(Tool({"check", base}).localOutput.find("ok: 1 message, 1 line\n"), std::string::npos);
    // CONFER.CFG names C:\CONF1\, so drive C has to be mapped to the tree before the tool can find
    // the base and count its messages.
    const std::string conferences =
        Tool({"conferences", bbs.tree().root()}, {{"TOLLNOTE_DRIVE_C", bbs.tree().root()}}).localOutput;
    EXPECT_NE(conferences.find(": 1 conference\n"), std::string::npos) << conferences;
    EXPECT_NE(conferences.find("(1 message)"), std::string::npos) << conferences;
    bbs.tree().AppendHeader("CONF1", Header("Someone", 1, 1));
    bbs.tree().WriteFile("CONF1/MSGBASE/MSGTEXT.DAT", TextLines({"one line", "two"}));
    EXPECT_NE(Tool({"check", base}).localOutput.find("ok: 2 messages, 2 lines\n"), std::string::npos);
}

// A caller's stored line with ESC, BEL, an 8-bit CSI (0x9B) and an 8-bit
// OSC (0x9D) is listed on a real terminal: as CP437 glyphs, with nothing
// cleared, no title set and no bell.
TEST(ToolPrints, StoredControlsNeverReachTheTerminal) {
    DoorBbs bbs;
    MessageHeader h = Header("Evil\x1b]0;pwned\x07", 0, 0);
    // The literal is split after \x9d because a hex escape takes every hex digit that follows and
    // would swallow the 0. The stored text line below is split for the same reason.
    h.Subject.assign("Title\x9d" "0;pwned\x9c");
    bbs.tree().AppendHeader("CONF1", h);
    bbs.tree().WriteFile("CONF1/MSGBASE/MSGTEXT.DAT", TextLines({"a\x1b[2Jb\x07" "c\x9b" "2Jd\x9d" "0;x\x07" "e"}));
    const std::string base = bbs.tree().Path("CONF1/MSGBASE");
    // The tool writes straight to a terminal that tmux emulates, so a control byte passed through
    // raw would take effect there and show in the checks below.
    TmuxPane pane({std::string(TOLLNOTE_BUILD_DIR) + "/tollnote-msgbase", "list", base});
    ASSERT_TRUE(pane.started());
    ASSERT_EQ(pane.WaitForExit(), 0);
    // With the lines that scrolled into the history: an erase would have
    // cleared both.
    const std::string screen = pane.Tmux({"capture-pane", "-p", "-S", "-"});
    EXPECT_NE(screen.find(": 1 message, 1 line"), std::string::npos) << screen;  // not cleared
    // Each control byte appears as its CP437 glyph: 1B as a left arrow, 07 as a bullet, 9B as a
    // cent sign and 9D as a yen sign. The harmless rest of each sequence, such as "[2J", stays as
    // plain text.
    EXPECT_NE(screen.find("| a\u2190[2Jb\u2022c\u00a22Jd\u00a50;x\u2022e"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Evil\u2190]0;pwned\u2022"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Title\u00a50;pwned\u00a3"), std::string::npos) << screen;
    // Text on the screen does not prove that the sequence had no effect, so the pane's title and
    // bell flag are asked for separately.
    EXPECT_EQ(pane.Format("#{pane_title}").find("pwned"), std::string::npos);
    EXPECT_EQ(pane.Format("#{window_bell_flag}"), "0");
}

}  // namespace

namespace {

TEST(SampleBbsTool, HelpShowsUsageAndCreatesNothing) {
    TempDir dir;
    for (const char* option : {"--help", "-h"}) {
        DoorOptions o;
        o.program = std::string(TOLLNOTE_BUILD_DIR) + "/tollnote-sample-bbs";
        o.args = {option};
        // The tool runs inside the empty directory, so an option mistaken for a relative DIR would
        // leave a tree there, and the last check would see it.
        o.workingDir = dir.path();
        const DoorResult r = RunDoor(o, 15000);
        EXPECT_EQ(r.exitCode, 0);
        // rfind with position 0 can match only at the start, so the usage line must come first in
        // the output.
        EXPECT_EQ(r.localOutput.rfind("Usage: tollnote-sample-bbs [--remote] DIR\n", 0), 0u) << r.localOutput;
    }
    DoorOptions other;
    other.program = std::string(TOLLNOTE_BUILD_DIR) + "/tollnote-sample-bbs";
    // An unknown option must be refused with 2 and not be taken as the name of the directory to
    // fill.
    other.args = {"--verbose"};
    other.workingDir = dir.path();
    EXPECT_EQ(RunDoor(other, 15000).exitCode, 2);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

DoorResult SampleTool(std::vector<std::string> args) {
    DoorOptions o;
    o.program = std::string(TOLLNOTE_BUILD_DIR) + "/tollnote-sample-bbs";
    o.args = std::move(args);
    return RunDoor(o, 15000);
}

// Directories are left out and the paths are relative to dir. The sort is needed because the
// iteration order is unspecified and callers compare the whole list.
std::vector<std::string> FilesUnder(const std::string& dir) {
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (!e.is_directory()) files.push_back(std::filesystem::relative(e.path(), dir).string());
    std::sort(files.begin(), files.end());
    return files;
}

// A sample written by mistake over a BBS's own tree would destroy its node
// files and bases: any one of its files already there, and nothing is written.
TEST(SampleBbsTool, NeverWritesOverAFileAndWritesNothingThen) {
    // One file lies at the top of the tree and one deep in the second conference. In both cases
    // the existing file must remain the only one, so the tool has to look for all its files before
    // it writes the first.
    for (const char* existing : {"PCE/CONFER.CFG", "PCE/CONF2/MSGBASE/MSGTEXT.DAT"}) {
        SCOPED_TRACE(existing);
        TempDir dir;
        BbsTree tree(dir.path() + "/drive c");
        tree.WriteFile(existing, {'k', 'e', 'e', 'p'});
        const DoorResult r = SampleTool({tree.root()});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.localOutput.find(tree.Path(existing) + " exists"), std::string::npos) << r.localOutput;
        EXPECT_EQ(FilesUnder(tree.root()), std::vector<std::string>{existing});
        EXPECT_EQ(tree.ReadFile(existing), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
    }
}

TEST(SampleBbsTool, WritesTheTreeAndSaysHowToStartTheDoorOnIt) {
    TempDir dir;
    // The blank in the name makes the path one that a shell would split, so the printed command
    // works only if it is quoted.
    const std::string drive = dir.path() + "/drive c";
    const DoorResult r = SampleTool({drive});
    ASSERT_EQ(r.exitCode, 0) << r.localOutput;
    EXPECT_EQ(FilesUnder(drive),
              (std::vector<std::string>{"PCE/CONF1/MSGBASE/HEADERS.DAT", "PCE/CONF1/MSGBASE/MSGTEXT.DAT",
                                        "PCE/CONF2/MSGBASE/HEADERS.DAT", "PCE/CONF2/MSGBASE/MSGTEXT.DAT",
                                        "PCE/CONFER.CFG", "PCE/EXPRESS.CF1", "PCE/PCEDOOR.DA1"}));
    // The path is quoted for the shell where it needs it.
    EXPECT_NE(r.localOutput.find("TOLLNOTE_DRIVE_C='" + drive + "' PCEXPRESS='C:\\PCE' tollnote --check -N1"),
              std::string::npos) << r.localOutput;
    const DoorResult check = Tool({"check", drive + "/PCE/CONF1"});
    EXPECT_EQ(check.exitCode, 0);
    EXPECT_NE(check.localOutput.find("ok: 2 messages, 5 lines"), std::string::npos) << check.localOutput;
    // Local unless --remote: the drop file's local flag (offset 1383).
    for (const bool remote : {false, true}) {
        // A fresh directory for each run, since the tool refuses to write over the files of the
        // run before. It already exists but is empty, which the tool accepts.
        TempDir other;
        std::vector<std::string> args;
        if (remote) args.push_back("--remote");
        args.push_back(other.path());
        ASSERT_EQ(SampleTool(args).exitCode, 0);
        const auto drop = BbsTree(other.path()).ReadFile("PCE/PCEDOOR.DA1");
        // The size is asserted first because the next lines index into the bytes by field offset,
        // which a short file would not allow.
        ASSERT_EQ(drop.size(), sizeof(DropRecord));
        EXPECT_EQ(drop[offsetof(DropRecord, LocalFlag)], remote ? 0 : 1);
        EXPECT_EQ(drop[offsetof(DropRecord, PortNumber)], 1);
    }
}

}  // namespace
