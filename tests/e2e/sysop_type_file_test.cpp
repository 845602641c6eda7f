// F9, type file, end to end: the sysop names a file on the bar and the
// caller is shown it (an ANSI file as it is, text with CR LF line ends),
// mirrored on the node's screen; a key goes back to the door. Esc stops a
// long file; a path that is no file is said on the bar; the carrier and the
// caller's time are watched while the file goes out.
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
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

// A caller slower than the door, for a long file that must still be going
// out when the test acts: the line is read 4 kB at a time. (Reading all
// that is waiting goes on for as long as the door keeps writing, and once
// took in a whole file of 5 MB before the test had sent its Esc.)
constexpr std::size_t SlowCallerBytes = 4096;

// Reads the line until `needle` has come, counted from `from`.
bool TakeUntil(CallerLine& line, std::string_view needle, std::size_t from, int timeoutMillis = 15000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMillis);
    while (std::chrono::steady_clock::now() < end) {
        const std::string& received = line.TakeAtMost(SlowCallerBytes);
        if (received.size() >= from && received.find(needle, from) != std::string::npos) return true;
        pollfd ready{line.masterFd(), POLLIN, 0};
        (void)poll(&ready, 1, 50);
    }
    return false;
}

// Reads the line until the bar's second row shows the text, a slow
// caller's share between two looks at the bar: enough for the door's
// screen to come back after the file.
bool ReadUntilBarSays(SysopNode& node, std::string_view text, int timeoutMillis = 15000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMillis);
    while (std::chrono::steady_clock::now() < end) {
        node.line().TakeAtMost(SlowCallerBytes);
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

// A caller whose page length is not set: files go without a pause.
DropRecord NoPageLength() {
    DropRecord drop = KnownDrop();
    drop.PageLength.set(0);
    return drop;
}

// Lines enough that the file is still going out when the test acts.
std::string LongText() {
    std::string text;
    for (int i = 0; i < 200000; ++i) text += "line " + std::to_string(i) + " of a long bulletin\n";
    return text;
}

TEST(SysopTypeFile, EscStopsALongFileAndTheDoorGoesOn) {
    SysopNode node(NoPageLength());
    const std::string path = node.tree().Path("LONG.TXT");
    const std::string text = LongText();
    WriteFile(path, text);
    node.Start();
    node.line().Drain();
    const std::size_t from = node.line().Received().size();
    TypeFileKey(node, path);
    ASSERT_TRUE(TakeUntil(node.line(), "line 100 of", from));
    // Nothing reads the line now: the door is soon held in its output wait,
    // where Esc must still reach the typing rather than wait for the door.
    node.pane().SendKeys({"Escape"});
    ASSERT_TRUE(ReadUntilBarSays(node, "Typing stopped: ")) << node.pane().CaptureText();
    // Straight back to the door, no key needed: its screen follows the cut
    // file on the line (the bar can say so before the line has taken it).
    ASSERT_TRUE(node.line().WaitFor("Subject", 15000, from)) << node.line().Received().substr(from).size();
    node.line().Drain();
    EXPECT_LT(node.line().Received().size() - from, text.size());
    EXPECT_GT(node.line().Received().rfind("Subject"), node.line().Received().rfind("of a long bulletin"));
    node.CallerAborts();
}

// A path that is no file to send, for F9 and for Alt-S: the bar says what
// it is, and nothing goes to the caller.
TEST(SysopTypeFile, APathThatIsNoFileIsSaidOnTheBar) {
    SysopNode node;
    const std::string dir = node.tree().Path("CONF1");
    const std::string fifo = node.tree().Path("PIPE");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    node.Start();
    node.line().Drain();
    const struct {
        std::string path;
        std::string notice;
    } cases[] = {
        {"/nonexistent/NOFILE.TXT", "No such file or directory: /nonexistent/NOFILE.TXT"},
        {dir, "A directory, not a regular file: " + dir},
        {fifo, "A FIFO, not a regular file: " + fifo},
        {"/dev/zero", "A character device, not a regular file: /dev/zero"},
    };
    for (const char* key : {"F9", "M-s"}) {
        const std::string prompt = std::string(key) == "F9" ? "Type file: _" : "Send file: _";
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(key) + " " + c.path);
            const std::size_t before = node.line().Received().size();
            node.pane().SendKeys({key});
            ASSERT_TRUE(node.WaitForRow(2, prompt)) << node.pane().CaptureText();
            node.pane().SendText(c.path);
            ASSERT_TRUE(node.WaitForRow(2, c.path.substr(c.path.size() - 6) + "_")) << node.pane().CaptureText();
            node.pane().SendKeys({"Enter"});
            ASSERT_TRUE(node.WaitForRow(2, c.notice)) << node.pane().CaptureText();
            node.line().Drain(300);
            EXPECT_EQ(node.line().Received().size(), before) << "nothing goes to the caller";
        }
    }
    node.CallerAborts();
}

TEST(SysopTypeFile, TheCarrierIsWatchedWhileTheFileGoesOut) {
    SysopNode node(NoPageLength());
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
    DropRecord drop = NoPageLength();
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

// The caller's page: with a page length of 25 (the caller's rows) the
// file stops after 24 lines with a prompt on the 25th; the caller's key
// wipes the prompt and the next 24 lines come; the sysop's Esc at the
// next prompt stops the file and the door goes on.
constexpr std::string_view MorePrompt = "-- More (Esc stops) --";

std::string NumberedLines(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) text += "Rule " + std::to_string(i) + "\n";
    return text;
}

DropRecord WithPageLength(int lines) {
    DropRecord drop = KnownDrop();
    drop.PageLength.set(uint16_t(lines));
    return drop;
}

std::string Trimmed(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// The caller's screen shows the lines first..first+23, then the prompt.
void ExpectPage(SysopNode& node, int first) {
    CallerScreen caller;
    caller.Write(node.line().Received());
    for (int row = 1; row <= 24; ++row)
        EXPECT_EQ(caller.RowText(row), "Rule " + std::to_string(first + row - 1)) << "caller's row " << row;
    EXPECT_EQ(caller.RowText(25), MorePrompt);
    // The mirror, below the status bar: the page's last lines and the prompt.
    const PaneCapture mirror = node.pane().Capture();
    for (int row = 3; row <= 24; ++row)
        EXPECT_EQ(Trimmed(mirror.RowText(row)), "Rule " + std::to_string(first + row - 1)) << "mirror's row " << row;
    EXPECT_EQ(Trimmed(mirror.RowText(25)), MorePrompt);
}

std::size_t Count(const std::string& text, std::string_view what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(SysopTypeFile, TheFilePausesForTheCallerEveryPage) {
    SysopNode node(WithPageLength(25));
    const std::string path = node.tree().Path("RULES.TXT");
    WriteFile(path, NumberedLines(60));
    node.Start();
    node.line().Drain();
    const std::size_t from = node.line().Received().size();

    TypeFileKey(node, path);
    ASSERT_TRUE(node.line().WaitFor(MorePrompt, 5000, from)) << node.line().Received().substr(from);
    ASSERT_TRUE(node.WaitForRow(25, MorePrompt)) << node.pane().CaptureText();
    node.line().Drain(300);
    EXPECT_EQ(node.line().Received().find("Rule 25"), std::string::npos) << "the file waits for the caller";
    ExpectPage(node, 1);

    const std::size_t second = node.line().Received().size();
    node.line().Send(" ");
    ASSERT_TRUE(node.line().WaitFor(MorePrompt, 5000, second)) << node.line().Received().substr(second);
    ASSERT_TRUE(node.WaitForRow(3, "Rule 27")) << node.pane().CaptureText();
    node.line().Drain(300);
    EXPECT_EQ(node.line().Received().find("Rule 49"), std::string::npos);
    ExpectPage(node, 25);
    EXPECT_EQ(Count(node.pane().CaptureText(), MorePrompt), 1u) << "the first prompt was wiped";

    // Esc on the node's keyboard at the prompt: no more of the file.
    node.pane().SendKeys({"Escape"});
    ASSERT_TRUE(ReadUntilBarSays(node, "Typing stopped: ")) << node.pane().CaptureText();
    node.line().Drain(300);
    EXPECT_EQ(node.line().Received().find("Rule 49"), std::string::npos);
    ASSERT_TRUE(node.pane().WaitUntil([](const PaneCapture& c) {
        return c.Text().find("Rule") == std::string::npos && c.Text().find("Subject") != std::string::npos;
    })) << node.pane().CaptureText();
    node.CallerAborts();
}

TEST(SysopTypeFile, TheCallersEscStopsAtThePauseAndNoPageLengthNeverPauses) {
    for (const int pageLength : {10, 0}) {
        SCOPED_TRACE(pageLength);
        SysopNode node(WithPageLength(pageLength));
        const std::string path = node.tree().Path("RULES.TXT");
        WriteFile(path, NumberedLines(60));
        node.Start();
        node.line().Drain();
        const std::size_t from = node.line().Received().size();
        TypeFileKey(node, path);
        if (pageLength == 0) {
            ASSERT_TRUE(node.line().WaitFor("Rule 60\r\n", 5000, from)) << node.line().Received().substr(from);
            ASSERT_TRUE(node.WaitForRow(2, "a key goes back to the door")) << node.pane().CaptureText();
            EXPECT_EQ(node.line().Received().find(MorePrompt), std::string::npos);
            node.line().Send("x");
        } else {
            // Nine lines a page.
            ASSERT_TRUE(node.line().WaitFor(MorePrompt, 5000, from)) << node.line().Received().substr(from);
            const std::string page = node.line().Received().substr(from);
            EXPECT_NE(page.find("Rule 9\r\n"), std::string::npos) << page;
            EXPECT_EQ(page.find("Rule 10"), std::string::npos) << page;
            node.line().Send("\x1b");
            ASSERT_TRUE(ReadUntilBarSays(node, "Typing stopped: ")) << node.pane().CaptureText();
            node.line().Drain(300);
            EXPECT_EQ(node.line().Received().find("Rule 10"), std::string::npos);
        }
        ASSERT_TRUE(node.line().WaitFor("Subject", 5000, node.line().Received().rfind("Rule"))) << node.line().Received();
        node.CallerAborts();
    }
}

// The pause is a key wait like any other: the carrier and the caller's
// inactivity end the run there.
TEST(SysopTypeFile, TheWatchdogsRunAtThePause) {
    for (const bool hangUp : {true, false}) {
        SCOPED_TRACE(hangUp ? "carrier lost" : "caller inactive");
        NodeOptions options;
        options.fakeTime = !hangUp;  // five minutes in six seconds
        options.fakeSpeed = 50;
        SysopNode node(WithPageLength(25), options);
        const std::string path = node.tree().Path("RULES.TXT");
        WriteFile(path, NumberedLines(60));
        node.Start();
        node.line().Drain();
        const std::size_t from = node.line().Received().size();
        TypeFileKey(node, path);
        ASSERT_TRUE(node.line().WaitFor(MorePrompt, 5000, from)) << node.line().Received().substr(from);
        if (hangUp) {
            node.line().Hangup();
            ASSERT_EQ(node.WaitForExit(), 99) << node.pane().CaptureText();
        } else {
            ASSERT_TRUE(node.line().WaitFor("Hit me!", 30000, from)) << node.line().Received().substr(from);
            ASSERT_TRUE(node.line().WaitFor("User got lame (fingers)", 30000, from));
            ASSERT_EQ(node.WaitForExit(30000), 98) << node.pane().CaptureText();
        }
    }
}

}  // namespace
