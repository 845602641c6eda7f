// The sysop console in the 43- and 50-line modes: the last frame at the end
// of the run, and the caller's screen after a chat, which stays 25 rows
// whatever the node's mode (read through libvterm on the caller's side).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/sysop_fixture.h"
#include "tests/support/caller_screen.h"

namespace {

using sysop_test::KnownDrop;
using sysop_test::NodeOptions;
using sysop_test::SysopNode;

struct Mode {
    const char* name;
    int rows;
    int steps;  // Shift-Home presses from 25 rows
};
const Mode Modes[] = {{"25 lines", 25, 0}, {"43 lines", 43, 1}, {"50 lines", 50, 2}};

NodeOptions PaneFor(const Mode& mode) {
    NodeOptions options;
    options.paneRows = mode.rows;
    return options;
}

void EnterMode(SysopNode& node, const Mode& mode) {
    for (int i = 0; i < mode.steps; ++i) node.pane().SendKeys({"S-Home"});
}

// A pane row as the caller's screen shows it: ASCII kept, anything else '?'.
std::string AsciiRow(const PaneCapture& capture, int row) {
    std::string text;
    for (int c = 1; c <= capture.columns; ++c) {
        const std::string& glyph = capture.At(c, row).glyph;
        text += glyph.size() == 1 ? glyph[0] : '?';
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

TEST(SysopModes, ThrowOutLeavesItsTextAndTheExitCodeInEveryMode) {
    for (const Mode& mode : Modes) {
        SCOPED_TRACE(mode.name);
        SysopNode node(KnownDrop(), PaneFor(mode));
        node.Start();
        EnterMode(node, mode);
        node.pane().SendKeys({"M-t"});
        ASSERT_EQ(node.WaitForExit(), 1) << node.pane().CaptureText();
        // The start mode comes back at the end, after the last frame was drawn.
        const std::string screen = node.pane().CaptureText();
        EXPECT_NE(screen.find("has thrown you out of the door!"), std::string::npos) << screen;
        EXPECT_NE(screen.find("Exit code: 1"), std::string::npos) << screen;
        EXPECT_NE(screen.find("Subject"), std::string::npos) << screen;
    }
}

TEST(SysopModes, CarrierLossIn50LinesLeavesTheFatalMessage) {
    SysopNode node(KnownDrop(), PaneFor(Modes[2]));
    node.Start();
    EnterMode(node, Modes[2]);
    // Keys are taken in order: once F2's page shows, the mode has changed.
    node.pane().SendKeys({"F2"});
    ASSERT_TRUE(node.WaitForRow(1, "Last Time")) << node.pane().CaptureText();
    node.line().Hangup();
    ASSERT_EQ(node.WaitForExit(), 99) << node.pane().CaptureText();
    const std::string screen = node.pane().CaptureText();
    EXPECT_NE(screen.find("No carrier or carrier lost..."), std::string::npos) << screen;
    EXPECT_NE(screen.find("Error code: 99"), std::string::npos) << screen;
}

// The caller fills more rows than the caller's terminal has, then the sysop
// chats. Afterwards the caller's 23 rows below where the bar sits locally
// are the 23 window rows that end at the cursor, the cursor on the last.
TEST(SysopModes, CallersRedrawAfterAChatIsTheirOwn25RowsEndingAtTheCursor) {
    for (const Mode& mode : {Modes[0], Modes[2]}) {
        SCOPED_TRACE(mode.name);
        SysopNode node(KnownDrop(), PaneFor(mode));
        node.Start();
        EnterMode(node, mode);
        node.line().Send("A subject\r");
        std::string lines;
        for (int i = 1; i <= 32; ++i) lines += "message line " + std::to_string(i) + "\r";
        node.line().Send(lines);
        ASSERT_TRUE(node.pane().WaitForText("message line 32")) << node.pane().CaptureText();
        ASSERT_TRUE(node.pane().WaitForText("33>")) << node.pane().CaptureText();

        node.pane().SendKeys({"M-c"});
        ASSERT_TRUE(node.line().WaitFor("is here to chat with you.")) << node.line().Received();
        node.line().Send("hello there");
        ASSERT_TRUE(node.pane().WaitForText("hello there")) << node.pane().CaptureText();
        const std::size_t beforeEnd = node.line().Received().size();
        node.pane().SendKeys({"Escape"});
        ASSERT_TRUE(node.line().WaitFor("message line 32", 5000, beforeEnd)) << node.line().Received().substr(beforeEnd);
        node.line().Drain();
        ASSERT_TRUE(node.pane().WaitUntil([](const PaneCapture& c) {
            return c.Text().find("chat with you") == std::string::npos && c.Text().find("33>") != std::string::npos;
        })) << node.pane().CaptureText();

        CallerScreen caller;
        caller.Write(node.line().Received());
        EXPECT_EQ(caller.CursorRow(), 23);
        EXPECT_EQ(caller.RowText(23), " 33>");
        EXPECT_EQ(caller.RowText(24), "");
        EXPECT_EQ(caller.RowText(25), "");
        // The same rows as the node's screen, up to the cursor's row.
        const PaneCapture local = node.pane().Capture();
        int cursorRow = 0;
        for (int r = 3; r <= local.rows; ++r)
            if (AsciiRow(local, r).find("33>") != std::string::npos) cursorRow = r;
        ASSERT_GE(cursorRow, 25) << node.pane().CaptureText();
        for (int i = 1; i <= 23; ++i)
            EXPECT_EQ(caller.RowText(i), AsciiRow(local, cursorRow - 23 + i)) << "caller row " << i;
        node.pane().SendKeys({"M-t"});
        EXPECT_EQ(node.WaitForExit(), 1);
    }
}

}  // namespace
