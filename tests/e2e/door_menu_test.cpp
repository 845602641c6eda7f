// The menu after an empty line (or after line 50): what Continue, List and
// the other keys show, and which line is offered next with its text.
#include "tests/e2e/door_fixture.h"

using namespace door_test;

namespace {

std::string Text(int k) { return "text of line " + std::to_string(k); }

std::size_t Count(const std::string& haystack, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
    return n;
}

bool WaitForCount(CallerLine& line, const std::string& needle, std::size_t count) {
    for (int i = 0; i < 300; ++i) {
        if (Count(line.Received(), needle) >= count) return true;
        line.WaitFor("\x01never", 50);
    }
    return false;
}

struct MenuRow {
    const char* name;
    int n;             // the line whose empty Enter (or line 50) brought the menu
    std::string key;
    int listedTo = 0;  // lines 1..listedTo are listed (0: none)
    int next;          // the line offered next; 0: the menu comes again
};

std::ostream& operator<<(std::ostream& os, const MenuRow& r) { return os << r.name; }

class MenuTable : public ::testing::TestWithParam<MenuRow> {};

TEST_P(MenuTable, NextLineAndListing) {
    const MenuRow& row = GetParam();
    DoorBbs bbs;
    CallerLine line;
    DoorProcess door(bbs.Options({"-N1", "-K250000"}, &line));

    ASSERT_TRUE(Type(line, SubjectPrompt(), "Menu table\r"));
    const int typed = row.n == 50 ? 50 : row.n - 1;
    for (int k = 1; k <= typed; ++k) ASSERT_TRUE(Type(line, LinePrompt(k), Text(k) + "\r")) << k;
    if (row.n < 50) {
        ASSERT_TRUE(Type(line, LinePrompt(row.n), "\r"));
    }
    // After line 50 the menu comes with two line ends, after an empty line with one.
    const std::string menu = (row.n == 50 ? "\r\n\r\n\r\n" : "\r\n\r\n") + MenuPrompt();
    ASSERT_TRUE(Type(line, menu, row.key));

    std::string expected = menu;
    if (row.next == 0) {
        expected += "\r\n\r\n" + MenuPrompt();
    } else {
        if (row.key != "\xff") expected += "\r\n\r\n";
        for (int k = 1; k <= row.listedTo; ++k) expected += LinePrompt(k) + (k < row.n || row.n == 50 ? Text(k) : "") + "\r\n";
        const bool hasText = row.next < row.n || row.n == 50;
        expected += LinePrompt(row.next) + (hasText ? Text(row.next) : "");
    }
    EXPECT_TRUE(line.WaitFor(expected)) << line.Received().substr(line.Received().size() > 600 ? line.Received().size() - 600 : 0);

    // Leave by A: at once where the menu came again, else after emptying
    // the offered line with Esc, which brings the menu.
    if (row.next != 0) {
        const std::size_t menus = Count(line.Received(), MenuPrompt());
        line.Send("\x1b");
        ASSERT_TRUE(WaitForCount(line, MenuPrompt(), menus + 1));
    }
    line.Send("A");
    EXPECT_EQ(door.Wait(15000), 0);
    EXPECT_TRUE(line.WaitFor(Colours("\r\n|52Aborting ...\r\n")));
    EXPECT_TRUE(bbs.File("CONF1/MSGBASE/HEADERS.DAT").empty());
    EXPECT_EQ(bbs.ReadDrop().UploadBytes.get(), 1000000);
    EXPECT_EQ(bbs.ReadDrop().PostedFlag, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Door, MenuTable,
    ::testing::Values(
        MenuRow{.name = "Line1Continue", .n = 1, .key = "C", .next = 2},
        MenuRow{.name = "Line1List", .n = 1, .key = "L", .listedTo = 1, .next = 2},
        MenuRow{.name = "Line2Continue", .n = 2, .key = "C", .next = 1},
        MenuRow{.name = "Line2List", .n = 2, .key = "L", .listedTo = 1, .next = 2},
        MenuRow{.name = "Line4Continue", .n = 4, .key = "C", .next = 3},
        MenuRow{.name = "Line4List", .n = 4, .key = "L", .listedTo = 2, .next = 3},
        MenuRow{.name = "Line4LowerCase", .n = 4, .key = "c", .next = 3},
        MenuRow{.name = "Line49Continue", .n = 49, .key = "C", .next = 48},
        MenuRow{.name = "Line49List", .n = 49, .key = "l", .listedTo = 47, .next = 48},
        MenuRow{.name = "Line50Continue", .n = 50, .key = "C", .next = 50},
        MenuRow{.name = "Line50List", .n = 50, .key = "L", .listedTo = 49, .next = 50},
        MenuRow{.name = "Key255KeepsLine7Empty", .n = 7, .key = "\xff", .next = 8},
        MenuRow{.name = "Key255AtLine50ShowsTheMenuAgain", .n = 50, .key = "\xff", .next = 0},
        MenuRow{.name = "OtherKeyShowsTheMenuAgain", .n = 3, .key = "X", .next = 0}),
    [](const ::testing::TestParamInfo<MenuRow>& r) { return std::string(r.param.name); });

}  // namespace
