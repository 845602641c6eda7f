// The sysop tool tollnote-msgbase: what it prints and the damage its check
// finds, with the exit status a script can test.
#include "tests/e2e/door_fixture.h"

using namespace door_test;

namespace {

DoorResult Tool(std::vector<std::string> args) {
    DoorOptions o;
    o.program = std::string(TOLLNOTE_BUILD_DIR) + "/tollnote-msgbase";
    o.args = std::move(args);
    return RunDoor(o, 15000);
}

struct DamageRow {
    const char* name;
    std::vector<std::pair<int32_t, int32_t>> headers;
    int lines;
    int headerTail, textTail;  // bytes of a partial record at the end
    std::string finding;       // empty: consistent
};

std::ostream& operator<<(std::ostream& os, const DamageRow& r) { return os << r.name; }

class ToolCheck : public ::testing::TestWithParam<DamageRow> {};

TEST_P(ToolCheck, FindsDamageAndSaysSo) {
    const DamageRow& row = GetParam();
    DoorBbs bbs;
    for (auto [first, last] : row.headers) bbs.tree().AppendHeader("CONF1", Header("Someone", first, last));
    auto text = TextLines(std::vector<std::string>(std::size_t(row.lines), "a line"));
    text.resize(text.size() + std::size_t(row.textTail), 0);
    bbs.tree().WriteFile("CONF1/MSGBASE/MSGTEXT.DAT", text);
    auto headers = bbs.File("CONF1/MSGBASE/HEADERS.DAT");
    headers.resize(headers.size() + std::size_t(row.headerTail), 0);
    bbs.tree().WriteFile("CONF1/MSGBASE/HEADERS.DAT", headers);

    const DoorResult r = Tool({"check", bbs.tree().Path("CONF1")});
    if (row.finding.empty()) {
        EXPECT_EQ(r.exitCode, 0) << r.localOutput;
        EXPECT_NE(r.localOutput.find("ok: "), std::string::npos);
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
                      DamageRow{"PartialText", {{0, 2}}, 3, 0, 5, "MSGTEXT.DAT ends with a partial record"},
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
    ASSERT_TRUE(PostMessage(line, "Tool subject", {"first tool line", "second tool line"}));
    ASSERT_EQ(door.Wait(15000), 0);

    const DoorResult list = Tool({"list", bbs.tree().Path("CONF1")});
    EXPECT_EQ(list.exitCode, 0);
    for (const char* text : {"1 messages, 3 lines", "Tool subject", "Test Caller", "'Tollnote 0.3 by Quilm   '",
                             "| first tool line\n", "| second tool line\n"})
        EXPECT_NE(list.localOutput.find(text), std::string::npos) << text << "\n" << list.localOutput;

    const DoorResult drop = Tool({"drop", bbs.tree().Path("PCEDOOR.DA1")});
    EXPECT_EQ(drop.exitCode, 0);
    for (const char* text : {"User             Test Caller\n", "Upload bytes     750000\n", "Posted flag      1\n"})
        EXPECT_NE(drop.localOutput.find(text), std::string::npos) << text << "\n" << drop.localOutput;

    const DoorResult conferences = Tool({"conferences", bbs.tree().root()});
    EXPECT_EQ(conferences.exitCode, 0);
    EXPECT_NE(conferences.localOutput.find("C:\\CONF1\\"), std::string::npos) << conferences.localOutput;

    EXPECT_EQ(Tool({}).exitCode, 2);
    const DoorResult help = Tool({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.localOutput.find("Examples:"), std::string::npos);
    EXPECT_EQ(Tool({"check", bbs.tree().Path("nowhere")}).exitCode, 2);
}

}  // namespace
