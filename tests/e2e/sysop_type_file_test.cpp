// F9, type file, end to end: the sysop names a file on the bar and the
// caller is shown it (an ANSI file as it is, text with CR LF line ends),
// mirrored on the node's screen; a key goes back to the door. Esc stops a
// long file; a missing file is said on the bar; the carrier and the
// caller's time are watched while the file goes out.
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/e2e/sysop_fixture.h"
#include "tests/support/caller_screen.h"
#include "tests/support/temp_dir.h"

namespace {

using sysop_test::KnownDrop;
using sysop_test::NodeOptions;
using sysop_test::PcForeground;
using sysop_test::SysopNode;

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

// F9, the path typed on the bar, Enter.
void TypeFileKey(SysopNode& node, const std::string& path) {
    node.pane().SendKeys({"F9"});
    ASSERT_TRUE(node.WaitForRow(2, "Type file: _")) << node.pane().CaptureText();
    node.pane().SendText(path);
    ASSERT_TRUE(node.WaitForRow(2, path.substr(path.size() - 8) + "_")) << node.pane().CaptureText();
    node.pane().SendKeys({"Enter"});
}

// Reads the line until the bar's second row shows the text; the caller
// keeps taking what the door sends meanwhile.
bool ReadUntilBarSays(SysopNode& node, std::string_view text, int timeoutMillis = 15000) {
    for (int waited = 0; waited < timeoutMillis; waited += 100) {
        node.line().Drain(20, 100);
        if (node.Row(2).find(text) != std::string::npos) return true;
    }
    return false;
}

TEST(SysopTypeFile, AnAnsiFileReachesTheCallerAsItIs) {
    SysopNode node;
    const std::string art = "\x1b[2J\x1b[0;1;33mYellow art\x1b[0m\r\n\x1b[5;10HPlaced\x1b[7;1H";
    const std::string path = node.tree().Path("ART.ANS");
    WriteFile(path, art + "\x1a" "SAUCE00 the record after the end mark");
    node.Start();
    node.line().Drain();
    const std::size_t from = node.line().Received().size();

    TypeFileKey(node, path);
    ASSERT_TRUE(node.line().WaitFor("Placed", 5000, from)) << node.line().Received().substr(from);
    ASSERT_TRUE(node.WaitForRow(2, "a key goes back to the door")) << node.pane().CaptureText();
    node.line().Drain();
    EXPECT_EQ(node.line().Received().substr(from), art) << "unchanged, and nothing after the end mark";

    // The node's screen shows it through the door's own interpreter, in
    // the window below the bar.
    const PaneCapture screen = node.pane().Capture();
    EXPECT_EQ(screen.RowText(3).substr(0, 10), "Yellow art");
    EXPECT_EQ(PcForeground(screen.At(1, 3)), 14);
    EXPECT_EQ(screen.RowText(7).substr(9, 6), "Placed");
    EXPECT_EQ(node.pane().CaptureText().find("SAUCE"), std::string::npos);

    // The caller's key goes back to the door without being typed into it:
    // the door's screen comes back and a blank subject still aborts.
    const std::size_t beforeKey = node.line().Received().size();
    node.line().Send("x");
    ASSERT_TRUE(node.line().WaitFor("Subject", 5000, beforeKey)) << node.line().Received().substr(beforeKey);
    ASSERT_TRUE(node.pane().WaitUntil([](const PaneCapture& c) {
        return c.Text().find("Yellow art") == std::string::npos && c.Text().find("Subject") != std::string::npos;
    })) << node.pane().CaptureText();
    node.CallerAborts();
}

// In the 50-line mode, read on the caller's 25 rows through libvterm.
TEST(SysopTypeFile, ATextFileGoesWithCrLfLineEndsIn50Lines) {
    NodeOptions options;
    options.paneRows = 50;
    SysopNode node(KnownDrop(), options);
    const std::string path = node.tree().Path("RULES.TXT");
    WriteFile(path, "Rule one: be kind.\nRule two: no ads.\r\nRule three\n\nEnd of the rules.\n");
    node.Start();
    node.pane().SendKeys({"S-Home", "S-Home"});
    node.line().Drain();
    const std::size_t from = node.line().Received().size();

    TypeFileKey(node, path);
    ASSERT_TRUE(node.line().WaitFor("End of the rules.\r\n", 5000, from)) << node.line().Received().substr(from);
    ASSERT_TRUE(node.WaitForRow(2, "a key goes back to the door")) << node.pane().CaptureText();
    // On a line of its own, below the subject prompt.
    EXPECT_EQ(node.line().Received().substr(from),
              "\r\nRule one: be kind.\r\nRule two: no ads.\r\nRule three\r\n\r\nEnd of the rules.\r\n");
    const std::string local = node.pane().CaptureText();
    EXPECT_NE(local.find("Rule one: be kind.\nRule two: no ads.\nRule three\n\nEnd of the rules."), std::string::npos)
        << local;

    // The sysop's key goes back; the caller's 25 rows show the door's
    // screen again, ending at the subject prompt.
    node.pane().SendKeys({"Enter"});
    ASSERT_TRUE(node.pane().WaitUntil([](const PaneCapture& c) {
        return c.Text().find("Rule one") == std::string::npos && c.Text().find("Subject") != std::string::npos;
    })) << node.pane().CaptureText();
    node.line().Drain();
    CallerScreen caller;
    caller.Write(node.line().Received());
    EXPECT_NE(caller.RowText(caller.CursorRow()).find("Subject"), std::string::npos)
        << caller.RowText(caller.CursorRow());
    for (int r = 1; r <= caller.rows(); ++r) EXPECT_EQ(caller.RowText(r).find("Rule"), std::string::npos) << r;
    node.CallerAborts();
}

// Lines enough that the file is still going out when the test acts.
std::string LongText() {
    std::string text;
    for (int i = 0; i < 200000; ++i) text += "line " + std::to_string(i) + " of a long bulletin\n";
    return text;
}

TEST(SysopTypeFile, EscStopsALongFileAndTheDoorGoesOn) {
    SysopNode node;
    const std::string path = node.tree().Path("LONG.TXT");
    const std::string text = LongText();
    WriteFile(path, text);
    node.Start();
    node.line().Drain();
    const std::size_t from = node.line().Received().size();
    TypeFileKey(node, path);
    ASSERT_TRUE(node.line().WaitFor("line 100 of", 5000, from));
    // Nothing reads the line now: the door is soon held in its output wait,
    // where Esc must still reach the typing rather than wait for the door.
    node.pane().SendKeys({"Escape"});
    ASSERT_TRUE(ReadUntilBarSays(node, "Typing stopped: ")) << node.pane().CaptureText();
    node.line().Drain();
    EXPECT_LT(node.line().Received().size() - from, text.size());
    // Straight back to the door, no key needed.
    EXPECT_NE(node.line().Received().rfind("Subject"), std::string::npos);
    EXPECT_GT(node.line().Received().rfind("Subject"), node.line().Received().rfind("of a long bulletin"));
    node.CallerAborts();
}

TEST(SysopTypeFile, AMissingFileIsSaidOnTheBar) {
    SysopNode node;
    node.Start();
    node.line().Drain();
    const std::size_t before = node.line().Received().size();
    TypeFileKey(node, "/nonexistent/NOFILE.TXT");
    ASSERT_TRUE(node.WaitForRow(2, "No such file: /nonexistent/NOFILE.TXT")) << node.pane().CaptureText();
    node.line().Drain(300);
    EXPECT_EQ(node.line().Received().size(), before) << "nothing goes to the caller";
    node.CallerAborts();
}

TEST(SysopTypeFile, TheCarrierIsWatchedWhileTheFileGoesOut) {
    SysopNode node;
    const std::string path = node.tree().Path("LONG.TXT");
    WriteFile(path, LongText());
    node.Start();
    node.line().Drain();
    const std::size_t from = node.line().Received().size();
    TypeFileKey(node, path);
    ASSERT_TRUE(node.line().WaitFor("line 100 of", 5000, from));
    node.line().Hangup();
    ASSERT_EQ(node.WaitForExit(), 99) << node.pane().CaptureText();
    EXPECT_NE(node.pane().CaptureText().find("No carrier or carrier lost..."), std::string::npos);
}

TEST(SysopTypeFile, TheCallersTimeRunsOutWhileTheFileGoesOut) {
    // The wall clock stands where the test puts it (libfaketime reads it
    // from a file on every call), so the minutes run out while the file
    // goes out, however long the start and the sysop's typing take.
    TempDir clockDir;
    const std::string clock = clockDir.path() + "/faketime";
    const auto setClock = [&](const char* at) { std::ofstream(clock) << at << "\n"; };
    setClock("2024-03-04 10:00:00");
    DropRecord drop = KnownDrop();
    drop.TimeLeft.set(2);
    NodeOptions options;
    options.clockFile = clock;
    SysopNode node(drop, options);
    const std::string path = node.tree().Path("LONG.TXT");
    WriteFile(path, LongText() + LongText() + LongText());
    node.Start();
    node.line().Drain();
    const std::size_t from = node.line().Received().size();
    TypeFileKey(node, path);
    ASSERT_TRUE(node.line().WaitFor("line 1000 of", 15000, from));
    // Three minutes later: the two that were left are used up.
    setClock("2024-03-04 10:03:00");
    // A slow caller, 4 KiB every 20 ms: the file lasts longer than the
    // test waits.
    std::string got;
    std::optional<int> code;
    for (int i = 0; i < 1500 && !code; ++i) {
        char buffer[4096];
        const ssize_t n = read(node.line().masterFd(), buffer, sizeof buffer);
        if (n > 0) got.append(buffer, std::size_t(n));
        usleep(20 * 1000);
        if (i % 10 == 0) code = node.pane().WaitForExit(0);
    }
    ASSERT_EQ(code, 97) << node.pane().CaptureText();
    got += node.line().Received();
    EXPECT_NE(got.find("Times up 4 today... Hanging upp phone!"), std::string::npos);
    EXPECT_NE(node.pane().CaptureText().find("Exit code: 97"), std::string::npos);
}

}  // namespace
