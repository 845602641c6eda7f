// The price from the K switches and the check against the caller's credit:
// what the sysop reads, what the caller is told, the exit code and the charge.
#include <algorithm>
#include <cctype>

#include "tests/e2e/door_fixture.h"

using namespace door_test;

namespace {

// All three must be in the sysop's output when the price falls back to 500000: with no -K at all,
// or with an empty, zero, negative or non-numeric value.
const std::vector<std::string> DefaultLines = {
    " Defaulting bytes-amount to 500k ",
    " supply -K: parameter to specify how many bytes should be taken.",
    " f.e.: DOORNAME -N%1 -K750000 to take away 750000 bytes. "};
// A bare -K ends the door with 1, unlike "-K:", whose empty value falls back to the default.
const std::vector<std::string> MissingValueLines = {"No take-bytes-amount specified!",
                                                    "Use /K:xxxxxxx to specify .."};

struct CostRow {
    const char* name;
    std::vector<std::string> args;
    int32_t credit;
    int exitCode;
    std::vector<std::string> localLines;  // the sysop must read these
    // Kept as text because the door shows the value as typed: "0750000" on the caller's line goes
    // with a charge of 750000.
    std::string shownCost;                // empty: the caller is refused (or never reached)
    int32_t charge;
};

// GoogleTest prints a failing row through this operator; without it the message would hold a dump
// of the struct's bytes.
std::ostream& operator<<(std::ostream& os, const CostRow& r) { return os << r.name; }

class CostTable : public ::testing::TestWithParam<CostRow> {};

TEST_P(CostTable, PriceCheckAndCharge) {
    const CostRow& row = GetParam();
    DoorBbs bbs;
    DropRecord drop = SampleDropRecord();
    drop.UploadBytes.set(row.credit);
    bbs.WriteDrop('1', drop);
    CallerLine line;
    DoorProcess door(bbs.Options(row.args, &line));

    // A row with a price plays the whole dialogue up to S at the menu. In the other rows the door
    // ends by itself, so waiting for a prompt would only run into the timeout.
    if (!row.shownCost.empty()) {
        // The colour codes on both sides pin the whole number: "200" cannot match inside a longer
        // price.
        EXPECT_TRUE(line.WaitFor(Colours("cost you |53" + row.shownCost + " |52bytes")));
        EXPECT_TRUE(PostMessage(line, "Price check", {"one line"}));
    }
    ASSERT_EQ(door.Wait(15000), row.exitCode) << door.LocalOutput();
    for (const auto& text : row.localLines)
        EXPECT_NE(door.LocalOutput().find(text), std::string::npos) << text << "\n" << door.LocalOutput();
    // Rows without sysop lines all give a usable -K, the refused ones included, so the fallback
    // must not be announced.
    if (row.localLines.empty()) {
        EXPECT_EQ(door.LocalOutput().find("Defaulting"), std::string::npos);
    }

    const DropRecord after = bbs.ReadDrop();
    if (row.shownCost.empty()) {
        line.Drain();
        // Exit 0 without a price means the credit was too low, and this one sentence is all the
        // caller gets. The bare -K row ends with 1, and its line is not compared.
        if (row.exitCode == 0) {
            EXPECT_EQ(line.Received(), "\r\n" + Colours("|52Not enough upload-bytes to post an EALL message."));
        }
        EXPECT_EQ(after.UploadBytes.get(), row.credit);
        EXPECT_EQ(after.PostedFlag, 0);
        EXPECT_TRUE(bbs.File("CONF1/MSGBASE/HEADERS.DAT").empty());
    } else {
        // In the row where credit equals cost, 500000 - 500000 leaves 0: the check lets the caller
        // spend the last byte.
        EXPECT_EQ(after.UploadBytes.get(), row.credit - row.charge);
        EXPECT_EQ(after.PostedFlag, 1);
        EXPECT_EQ(bbs.File("CONF1/MSGBASE/HEADERS.DAT").size(), sizeof(MessageHeader));
    }
}

// The limit is tested from both sides: 500000 against a price of 500000 passes, 499999 does not.
// In LastSwitchWins the price must be 200, not the 100 given first.
INSTANTIATE_TEST_SUITE_P(
    Door, CostTable,
    ::testing::Values(
        CostRow{"Given", {"-N1", "-K250000"}, 1000000, 0, {}, "250000", 250000},
        CostRow{"NoSwitchDefaults", {"-N1"}, 1000000, 0, DefaultLines, "500000", 500000},
        CostRow{"EmptyValueDefaults", {"-N1", "-K:"}, 1000000, 0, DefaultLines, "500000", 500000},
        CostRow{"ZeroDefaults", {"-N1", "-K:0"}, 1000000, 0, DefaultLines, "500000", 500000},
        CostRow{"NegativeDefaults", {"-N1", "-K-5"}, 1000000, 0, DefaultLines, "500000", 500000},
        CostRow{"NotANumberDefaults", {"-N1", "-Kabc"}, 1000000, 0, DefaultLines, "500000", 500000},
        CostRow{"NoValueEndsWith1", {"-N1", "-K"}, 1000000, 1, MissingValueLines, "", 0},
        CostRow{"LowerCaseSlash", {"-N1", "/k250000"}, 1000000, 0, {}, "250000", 250000},
        CostRow{"LeadingZeroShownAsTyped", {"-N1", "-K0750000"}, 1000000, 0, {}, "0750000", 750000},
        CostRow{"LastSwitchWins", {"-K100", "-N1", "-K:200"}, 1000000, 0, {}, "200", 200},
        CostRow{"CreditEqualToCostPasses", {"-N1", "-K500000"}, 500000, 0, {}, "500000", 500000},
        CostRow{"OneByteShortIsRefused", {"-N1", "-K500000"}, 499999, 0, {}, "", 0},
        CostRow{"NegativeCreditIsRefused", {"-N1", "-K1"}, -1, 0, {}, "", 0}),
    [](const ::testing::TestParamInfo<CostRow>& r) { return std::string(r.param.name); });

TEST(DoorCost, NoDropFileMeansNoCredit) {
    DoorBbs bbs;
    unlink(bbs.tree().Path("PCEDOOR.DA1").c_str());
    DoorOptions options = bbs.Options({"-N1", "-K250000"}, nullptr);
    EXPECT_EQ(RunDoor(options, 15000).exitCode, 0);
    EXPECT_TRUE(bbs.File("PCEDOOR.DA1").empty());
    EXPECT_TRUE(bbs.File("CONF1/MSGBASE/HEADERS.DAT").empty());
}

// The same bare -K ends with 1 when CONFER.CFG exists; exit 0 here shows that the missing list is
// noticed first.
TEST(DoorCost, MissingConferenceListStopsBeforeTheSwitchesAreRead) {
    DoorBbs bbs;
    unlink(bbs.tree().Path("CONFER.CFG").c_str());
    CallerLine line;
    DoorProcess door(bbs.Options({"-N1", "-K"}, &line));
    ASSERT_EQ(door.Wait(15000), 0);
    std::string home = bbs.tree().root() + "\\";
    // The door prints its home in upper case. The lambda takes unsigned char because toupper is
    // undefined for negative char values.
    std::transform(home.begin(), home.end(), home.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    EXPECT_NE(door.LocalOutput().find(home + "CONFER.CFG not found!"), std::string::npos) << door.LocalOutput();
    EXPECT_EQ(door.LocalOutput().find("No take-bytes-amount"), std::string::npos);
    EXPECT_EQ(bbs.ReadDrop().UploadBytes.get(), 1000000);
}

TEST(DoorCost, EscAtTheSubjectAbortsOnThePromptsLine) {
    DoorBbs bbs;
    CallerLine line;
    DoorProcess door(bbs.Options({"-N1", "-K250000"}, &line));
    ASSERT_TRUE(Type(line, SubjectPrompt(), "half\x1b"));
    ASSERT_EQ(door.Wait(15000), 0);
    line.Drain();
    // No line end comes between the typed "half" and the abort text, and no Enter was sent.
    EXPECT_TRUE(line.Received().ends_with(SubjectPrompt() + "half" + "Aborting ...\r\n")) << line.Received();
    EXPECT_EQ(bbs.ReadDrop().UploadBytes.get(), 1000000);
}

}  // namespace
