// The status bar's pages as cells: every labelled field of the caller's
// record with its value, widest values included, the help page's keys, the
// About page's colour switching, and the monochrome colours.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sysop/sysop_console.h"
#include "sysop/sysop_status_bar.h"
#include "session/session_state.h"
#include "tests/support/labelled_fields.h"

namespace {

// Composes the bar's pages from the global Session and Drop records and checks the resulting
// cells, both their characters and their colour attributes. The fixture resets the records and the
// console around each test and sets known colours, so a test only fills in the values it is about.
// Row and Page turn a composed image into text for searching, while the colour tests index the
// image directly by row and column. The order matters: records must be filled before a page is
// composed, since the image holds the values of that moment.
class StatusBarPages : public ::testing::Test {
protected:
    void SetUp() override {
        ResetSessionRecords();
        ResetSysopConsole();
        // Text 7 and highlight 15 on background 1 give the attributes 0x17 and 0x1F that the
        // colour tests expect: background in the high four bits, foreground in the low four.
        Session.StatusTextColour = 7;
        Session.StatusHighlightColour = 15;
        Session.StatusBackground = 1;
    }
    void TearDown() override {
        ResetSessionRecords();
        ResetSysopConsole();
    }
    // The page is composed afresh on each call, so a test can change Drop between two calls and
    // see the effect. The minutes text is fixed at "042" and does not come from the session's
    // limit.
    static std::string Row(BarPage page, int row) {
        return BarRowText(ComposeBarPage(page, "042")[std::size_t(row)]);
    }
    static std::string Page(BarPage page) { return Row(page, 0) + "\n" + Row(page, 1); }
};

// Known values, each as wide as its field allows, so a clipped value shows.
void FillWidest() {
    // Neighbouring numbers differ by one (65535, 65534, 65533 and so on), so a page that shows the
    // wrong field fails as surely as one that cuts a digit. The lowest 32-bit value is written as
    // -2147483647 - 1 because 2147483648 does not fit an int before the minus is applied.
    FillLabelledFields(Drop, {.userName = "ABCDEFGHIJKLMNOPQRSTUVWXYZ1234", .userAltText = "Springfield",
                              .lastTime = "23:59:58", .lastDate = "12-31-26",
                              .firstDate = "01-02-90", .birthDate = "07-04-1976",
                              .messagesPosted = 65535, .messagesReceived = 65534, .accessLevel = 65533,
                              .calls = 65532, .uploads = 65531, .downloads = 65530,
                              .uploadBytes = 2147483647, .downloadBytes = -2147483647 - 1,
                              .killFlag = 1, .vipFlag = 0, .chatFlag = 7,
                              .userComment = "A comment that is forty-five characters long.",
                              .uploadWeek = -2147483647, .downloadWeek = 2147483646,
                              .topUploadCps = 65529, .topDownloadCps = 65528,
                              .byteCredit = -2147483647 - 1, .fileCredit = -32768,
                              .uploadMonth = -2147483646, .downloadMonth = 2147483645,
                              .baudRate = 2147483644, .lockRate = -2147483643});
}

struct FieldCase {
    BarPage page;
    int row;
    std::string text;  // label and value as shown
};

// Each text is looked for anywhere in its row, so labels may move without breaking the test. Byte
// totals appear in whole millions: 2147483647 shows as 2147, and -2147483648 as -2147. The chat
// flag holds 7 and still shows [X], so a flag counts as set when it is not zero.
TEST_F(StatusBarPages, EveryLabelledFieldShowsItsValue) {
    FillWidest();
    const std::vector<FieldCase> cases = {
        {BarPage::Caller, 0, "User: ABCDEFGHIJKLMNOPQRSTUVWXYZ1234 Springfield"},
        {BarPage::Caller, 1, "Acx: 65533"},
        {BarPage::Caller, 1, "Vip: [ ]"},
        {BarPage::Caller, 1, "Kill User: [X]"},
        {BarPage::Caller, 1, "Chat: [X]"},
        {BarPage::History, 0, "Last Time: 23:59:58"},
        {BarPage::History, 0, "Last Date: 12-31-26"},
        {BarPage::History, 0, "First Date: 01-02-90"},
        {BarPage::History, 1, "Birth Date: 07-04-1976"},
        {BarPage::History, 1, "Posted: 65535"},
        {BarPage::History, 1, "Recived: 65534"},
        {BarPage::History, 1, "Calls: 65532"},
        {BarPage::Transfers, 0, "UL(#/Mb): 65531/2147"},
        {BarPage::Transfers, 0, "DL(#/Mb): 65530/-2147"},
        {BarPage::Transfers, 1, "Byte Cred: -2147483648"},
        {BarPage::Transfers, 1, "File Cred: -32768"},
        {BarPage::Transfers, 1, "Top UL CPS: 65529"},
        {BarPage::Transfers, 1, "Top DL CPS: 65528"},
        {BarPage::Periods, 0, "UL Week: -2147483647"},
        {BarPage::Periods, 0, "UL Month: -2147483646"},
        {BarPage::Periods, 1, " DL Week: 2147483646"},
        {BarPage::Periods, 1, "DL Month: 2147483645"},
        {BarPage::Line, 0, "Comment: A comment that is forty-five characters long."},
        {BarPage::Line, 1, "Baud Rate: 2147483644"},
        {BarPage::Line, 1, "Lock Rate: -2147483643"},
    };
    for (const FieldCase& c : cases)
        EXPECT_NE(Row(c.page, c.row).find(c.text), std::string::npos)
            << "missing \"" << c.text << "\" in\n" << Page(c.page);
    // The second monthly counter's line begins with "DL Week".
    EXPECT_EQ(Row(BarPage::Periods, 1).rfind(" DL Week", 0), 0u);
}

TEST_F(StatusBarPages, DataPagesEndWithTheMinutesField) {
    FillWidest();
    for (BarPage page : {BarPage::Caller, BarPage::History, BarPage::Transfers, BarPage::Periods,
                         BarPage::Line}) {
        EXPECT_TRUE(BarPageHasMinutes(page));
        // The field is ten characters, columns 70 to 79. Comparing everything from column 70 on
        // also proves that the row ends at column 80.
        EXPECT_EQ(Row(page, 0).substr(70), " Left: 042") << Page(page);
    }
    // BarPageHasMinutes has to agree with what is drawn: these two pages have no field, so
    // redrawing the minutes alone would overwrite their text.
    EXPECT_FALSE(BarPageHasMinutes(BarPage::Help));
    EXPECT_FALSE(BarPageHasMinutes(BarPage::About));
    EXPECT_EQ(Row(BarPage::Help, 0).find("Left:"), std::string::npos);

    // A long second user text stops before the field instead of running into it.
    Drop.UserAltText.assign(std::string(62, 'x'));
    // Label, 30-character name and 62 more characters would run well past column 70. The text is
    // cut so that column 69 holds its last x and column 70 the blank that opens the field.
    EXPECT_EQ(Row(BarPage::Caller, 0).substr(69, 2), "x ");
    EXPECT_EQ(Row(BarPage::Caller, 0).substr(70), " Left: 042");
}

TEST_F(StatusBarPages, MinutesFieldIsThreeCharacters) {
    // Numbers are right-aligned and held between -99 and 999, the widest that fit three
    // characters: 1440 shows as 999 and -300 as -99. With false as the first argument the minutes
    // are ignored and dashes appear.
    const std::vector<std::pair<int, std::string>> cases = {
        {60, " 60"}, {5, "  5"}, {0, "  0"}, {-4, " -4"}, {999, "999"}, {1440, "999"}, {-300, "-99"}};
    for (const auto& [minutes, text] : cases) EXPECT_EQ(MinutesFieldText(true, minutes), text) << minutes;
    EXPECT_EQ(MinutesFieldText(false, 30), "---");
}

TEST_F(StatusBarPages, HelpPageListsEveryHotkey) {
    const std::string help = Page(BarPage::Help);
    // The literals after \xF1 are split because a hex escape takes in all the hex digits that
    // follow; joined, the 1 or 5 would become part of the escape.
    for (const char* key : {"Alt", " C Chat", " G Garbage", " H Hang up", " T Throw", " S Send",
                            " Z Cls", " Q Bell", "F1-F7 Pages", "F9 Type", "Shift", "Up/Dn \xF1" "1",
                            "PgUp/Dn \xF1" "5", "Lt/Rt Acx\xF1" "5", "Ins Vip", "Del Kill",
                            "Home/End Rows", "F10 Off"})
        EXPECT_NE(help.find(key), std::string::npos) << key << " not in\n" << help;
    // Key names in the highlight colour, their meaning in the text colour.
    const BarImage image = ComposeBarPage(BarPage::Help, "");
    const std::string top = BarRowText(image[0]);
    // The match begins at the blank before the key, so +1 is the key letter C and +3 the first
    // letter of Chat.
    EXPECT_EQ(image[0][top.find(" C Chat") + 1].attr, 0x1F);
    EXPECT_EQ(image[0][top.find(" C Chat") + 3].attr, 0x17);
}

TEST_F(StatusBarPages, AboutPageSwitchesColoursAtEachCaret) {
    DoorTitle = "^Tollnote^ v0.3 by ^Quilm^";
    const BarImage image = ComposeBarPage(BarPage::About, "");
    const std::string top = BarRowText(image[0]);
    // Carets take up no cell: the title's text fills columns 1 to 22 after one leading blank, and
    // blanks follow.
    EXPECT_EQ(top.substr(0, 27), " Tollnote v0.3 by Quilm    ");
    // 'T' of Tollnote highlighted, " v0.3 by " normal, "Quilm" highlighted, then normal.
    std::string colours;
    // Columns 1 to 8 are the first name, 9 to 17 the text between, 18 to 22 the second name, and
    // 23 shows that the last caret ended the highlight. An attribute other than 0x1F counts as n.
    for (int c = 1; c <= 23; ++c) colours += image[0][std::size_t(c)].attr == 0x1F ? 'H' : 'n';
    EXPECT_EQ(colours, "HHHHHHHHnnnnnnnnnHHHHHn");
    EXPECT_NE(BarRowText(image[1]).find("ZudAre v2.22"), std::string::npos);
}

TEST_F(StatusBarPages, MonochromeColoursAreUsedAsSet) {
    // Background 0 leaves the high four bits clear, so the attributes are the bare colours 0x07
    // and 0x0F. This must run before the page is composed, as the colours are stored in each cell.
    Session.StatusBackground = 0;
    Session.StatusTextColour = 7;
    Session.StatusHighlightColour = 15;
    Drop.UserName.assign("Mono");
    const BarImage image = ComposeBarPage(BarPage::Caller, " 10");
    const std::string top = BarRowText(image[0]);
    EXPECT_EQ(image[0][top.find("User")].attr, 0x07);
    EXPECT_EQ(image[0][top.find("Mono")].attr, 0x0F);
    EXPECT_EQ(image[1][79].attr, 0x07);  // the blank rest of the bar
}

}  // namespace
