// The status bar on the node's terminal: its pages against a drop file of
// known values, the minutes field ticking, the About page's colours, the
// door's window below the bar and back, and the monochrome bar.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/sysop_fixture.h"

namespace {

using sysop_test::KnownDrop;
using sysop_test::NodeOptions;
using sysop_test::PcBackground;
using sysop_test::PcForeground;
using sysop_test::SysopNode;

struct PageCase {
    const char* key;
    std::vector<std::string> row1, row2;
};

TEST(SysopBar, EachPageShowsItsFieldsFromTheDropFile) {
    // The wall clock stands still: the minutes left count clock minutes,
    // and one beginning while the pages are read would show 29.
    TempDir clockDir;
    NodeOptions options;
    options.clockFile = clockDir.path() + "/faketime";
    std::ofstream(options.clockFile) << "2024-03-04 10:00:00\n";
    SysopNode node(KnownDrop(), options);
    node.Start();
    const std::vector<PageCase> pages = {
        {"F1",
         {"User: Ada Lovelace", "London, England", "Left:  30"},
         {"Acx: 20", "Vip: [ ]", "Kill User: [ ]", "Chat: [X]"}},
        {"F2",
         {"Last Time: 21:15:07", "Last Date: 03-14-26", "First Date: 10-01-89", "Left:  30"},
         {"Birth Date: 12-10-15", "Posted: 117", "Recived: 233", "Calls: 4242"}},
        {"F3",
         {"UL(#/Mb): 31/7", "DL(#/Mb): 57/12", "Left:  30"},
         {"Byte Cred: 555555", "File Cred: -66", "Top UL CPS: 3333", "Top DL CPS: 4444"}},
        {"F4", {"UL Week: 1111", "UL Month: 77777", "Left:  30"}, {"DL Week: 2222", "DL Month: 88888"}},
        {"F5", {"Comment: Writes programs for engines", "Left:  30"}, {"Baud Rate: 38400", "Lock Rate: 115200"}},
        {"F6", {"Alt", "C Chat", "T Throw", "F1-F7 Pages", "F9 Type"}, {"Shift", "Ins Vip", "Del Kill", "F10 Off"}},
        {"F1", {"User: Ada Lovelace"}, {"Acx: 20"}},
    };
    for (const PageCase& page : pages) {
        node.pane().SendKeys({page.key});
        ASSERT_TRUE(node.WaitForRow(1, page.row1.front())) << page.key << "\n" << node.pane().CaptureText();
        const PaneCapture screen = node.pane().Capture();
        for (const std::string& text : page.row1)
            EXPECT_NE(screen.RowText(1).find(text), std::string::npos) << page.key << ": " << text;
        for (const std::string& text : page.row2)
            EXPECT_NE(screen.RowText(2).find(text), std::string::npos) << page.key << ": " << text;
        // Labels in grey and values in white, both on the bar's blue.
        EXPECT_EQ(PcBackground(screen.At(2, 1)), 1) << page.key;
        EXPECT_EQ(PcBackground(screen.At(80, 2)), 1) << page.key;
    }
    const PaneCapture screen = node.pane().Capture();
    EXPECT_EQ(PcForeground(screen.At(2, 1)), 7);   // "User: "
    EXPECT_EQ(PcForeground(screen.At(8, 1)), 15);  // "Ada"
    // The door's own lines stay below the bar.
    EXPECT_NE(screen.Text().find("Subject"), std::string::npos);
    node.CallerAborts();
}

TEST(SysopBar, MinutesFieldTicksDownWithTheClock) {
    NodeOptions options;
    options.fakeTime = true;
    SysopNode node(KnownDrop(), options);
    node.Start();
    // Thirty minutes at the start; a clock ten times as fast brings the
    // next minute within six seconds, and the field follows without a key.
    ASSERT_TRUE(node.WaitForRow(1, "Left:  29", 20000)) << node.pane().CaptureText();
    ASSERT_TRUE(node.WaitForRow(1, "Left:  28", 20000)) << node.pane().CaptureText();
    // On a page without the field it is not drawn; back on a data page it is current.
    node.pane().SendKeys({"F6"});
    ASSERT_TRUE(node.WaitForRow(1, "C Chat"));
    EXPECT_EQ(node.Row(1).find("Left:"), std::string::npos);
    node.pane().SendKeys({"F3"});
    ASSERT_TRUE(node.WaitForRow(1, "UL(#/Mb)"));
    EXPECT_TRUE(node.Row(1).find("Left:  2") != std::string::npos) << node.Row(1);
    node.CallerAborts();
}

TEST(SysopBar, AboutPageSwitchesToHighlightAtEachCaret) {
    SysopNode node;
    node.Start();
    node.pane().SendKeys({"F7"});
    ASSERT_TRUE(node.WaitForRow(1, "Tollnote v0.3 by Quilm")) << node.pane().CaptureText();
    const PaneCapture screen = node.pane().Capture();
    const std::string top = screen.RowText(1);
    const int title = int(top.find("Tollnote")) + 1;
    const int version = int(top.find(" v0.3")) + 1;
    const int author = int(top.find("Quilm")) + 1;
    // "^Tollnote^ v0.3 by ^Quilm^": the name and the author highlighted, the
    // rest in the bar's text colour, no caret shown.
    EXPECT_EQ(PcForeground(screen.At(title, 1)), 15);
    EXPECT_EQ(PcForeground(screen.At(title + 7, 1)), 15);
    EXPECT_EQ(PcForeground(screen.At(version + 1, 1)), 7);
    EXPECT_EQ(PcForeground(screen.At(author, 1)), 15);
    EXPECT_EQ(PcForeground(screen.At(author + 5, 1)), 7);
    EXPECT_EQ(top.find('^'), std::string::npos);
    EXPECT_NE(screen.RowText(2).find("ZudAre v2.22"), std::string::npos);
    node.CallerAborts();
}

TEST(SysopBar, DoorWindowMovesBelowTheBarAndBack) {
    SysopNode node;
    node.Start();
    // With the bar, a cleared screen puts the door's next output on row 3.
    node.pane().SendKeys({"M-z"});
    ASSERT_TRUE(node.pane().WaitUntil([](const PaneCapture& c) { return c.Text().find("Subject") == std::string::npos; }));
    node.line().Send("abc");
    ASSERT_TRUE(node.WaitForRow(3, "abc")) << node.pane().CaptureText();
    EXPECT_NE(node.Row(1).find("User: Ada Lovelace"), std::string::npos);

    // F10 gives the rows back: the bar goes, and the door's window starts at row 1.
    node.pane().SendKeys({"F10"});
    ASSERT_TRUE(node.pane().WaitUntil([](const PaneCapture& c) { return c.RowText(1).find("User:") == std::string::npos; }));
    EXPECT_NE(node.Row(3).find("abc"), std::string::npos);  // the cursor's row stays where it was
    node.pane().SendKeys({"M-z"});
    node.line().Send("xyz");
    ASSERT_TRUE(node.WaitForRow(1, "xyz")) << node.pane().CaptureText();

    // And F10 again brings the bar back over rows 1 and 2.
    node.pane().SendKeys({"F10"});
    ASSERT_TRUE(node.WaitForRow(1, "User: Ada Lovelace")) << node.pane().CaptureText();
    // Alt-Z cleared the caller's screen both times.
    const std::string& got = node.line().Received();
    EXPECT_NE(got.find("\x1b[2Jabc"), std::string::npos);
    EXPECT_NE(got.find("\x1b[2Jxyz"), std::string::npos);
    node.line().Send("\b\b\b\b\b\b");
    node.CallerAborts();
}

TEST(SysopBar, MonochromeTerminalGetsABlackBar) {
    NodeOptions options;
    options.env["NO_COLOR"] = "1";
    SysopNode node(KnownDrop(), options);
    node.Start();
    ASSERT_TRUE(node.WaitForRow(1, "User: Ada Lovelace")) << node.pane().CaptureText();
    const PaneCapture screen = node.pane().Capture();
    EXPECT_EQ(PcBackground(screen.At(2, 1)), 0);
    EXPECT_EQ(PcBackground(screen.At(8, 1)), 0);
    node.CallerAborts();
}

}  // namespace
