// The sysop's hotkeys on the node's terminal: their effect in the drop
// file written back and in the exit code, hang-up and throw-out, and keys
// the console leaves to the door.
#include <termios.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/sysop_fixture.h"

namespace {

using sysop_test::KnownDrop;
using sysop_test::NodeOptions;
using sysop_test::SysopNode;

TEST(SysopKeys, RecordChangesReachTheDropFileWrittenBack) {
    // The wall clock stands still: a clock minute beginning during the run
    // would take a minute off what the keys give.
    TempDir clockDir;
    NodeOptions options;
    options.clockFile = clockDir.path() + "/faketime";
    std::ofstream(options.clockFile) << "2024-03-04 10:00:00\n";
    SysopNode node(KnownDrop(), options);
    node.Start();
    // Minutes +1 +1 +5 -1 -5 +5: +6; access +5 +5 -5: +5; Vip and Kill set.
    node.pane().SendKeys({"S-Up", "S-Up", "S-PPage", "S-Down", "S-NPage", "S-PPage"});
    ASSERT_TRUE(node.WaitForRow(1, "Left:  36")) << node.pane().CaptureText();
    node.pane().SendKeys({"S-Right", "S-Right", "S-Left"});
    ASSERT_TRUE(node.WaitForRow(2, "Acx: 25")) << node.pane().CaptureText();
    node.pane().SendKeys({"S-IC", "S-DC"});
    ASSERT_TRUE(node.WaitForRow(2, "Kill User: [X]")) << node.pane().CaptureText();
    EXPECT_NE(node.Row(2).find("Vip: [X]"), std::string::npos);
    // Shift-Home and Shift-End go to 43 rows and back; the door's screen survives.
    node.pane().SendKeys({"S-Home", "S-End"});
    ASSERT_TRUE(node.pane().WaitForText("Subject")) << node.pane().CaptureText();
    node.CallerAborts();

    const DropRecord back = node.DropWrittenBack();
    EXPECT_EQ(back.TimeLeft.get(), 36);
    EXPECT_EQ(back.AccessLevel.get(), 25);
    EXPECT_EQ(back.VipFlag, 1);
    EXPECT_EQ(back.KillFlag, 1);
    // Nothing else in the record moved.
    DropRecord expected = KnownDrop();
    expected.TimeLeft = back.TimeLeft;
    expected.AccessLevel = back.AccessLevel;
    expected.VipFlag = back.VipFlag;
    expected.KillFlag = back.KillFlag;
    EXPECT_EQ(RecordBytes(back), RecordBytes(expected));
}

TEST(SysopKeys, AccessNeverWrapsBelowZero) {
    DropRecord drop = KnownDrop();
    drop.AccessLevel.set(3);
    SysopNode node(drop);
    node.Start();
    node.pane().SendKeys({"S-Left", "S-Left"});
    ASSERT_TRUE(node.WaitForRow(2, "Acx: 0 ")) << node.pane().CaptureText();
    node.CallerAborts();
    EXPECT_EQ(node.DropWrittenBack().AccessLevel.get(), 0);
}

TEST(SysopKeys, HangUpDropsDtrAndEndsWith96) {
    SysopNode node;
    node.Start();
    node.pane().SendKeys({"M-h"});
    const auto code = node.WaitForExit();
    ASSERT_TRUE(code.has_value()) << node.pane().CaptureText();
    EXPECT_EQ(*code, 96);
    termios t{};
    ASSERT_EQ(tcgetattr(node.slaveKept(), &t), 0);
    EXPECT_TRUE(t.c_cflag & HUPCL) << "the close must lower DTR";
    EXPECT_NE(node.pane().CaptureText().find("Exit code: 96"), std::string::npos);
    // The caller's record still goes back to the BBS.
    EXPECT_EQ(node.DropWrittenBack().UserName.str(), "Ada Lovelace");
}

TEST(SysopKeys, ThrowOutTellsTheCallerAndEndsWith1) {
    SysopNode node;
    node.Start();
    node.pane().SendKeys({"M-t"});
    const auto code = node.WaitForExit();
    ASSERT_TRUE(code.has_value()) << node.pane().CaptureText();
    EXPECT_EQ(*code, 1);
    const std::string message = "\r\nThe sysop, Sysop Sam, has thrown you out of the door!\a\r\n";
    EXPECT_TRUE(node.line().WaitFor(message)) << node.line().Received();
    // The line stays up for the BBS: no HUPCL at the close.
    termios t{};
    ASSERT_EQ(tcgetattr(node.slaveKept(), &t), 0);
    EXPECT_FALSE(t.c_cflag & HUPCL);
    const std::string local = node.pane().CaptureText();
    EXPECT_NE(local.find("has thrown you out"), std::string::npos);
    EXPECT_NE(local.find("Exit code: 1"), std::string::npos);
}

TEST(SysopKeys, KeysTheConsoleDoesNotTakeReachTheDoor) {
    SysopNode node;
    node.Start();
    // Up without Shift is 200 and Alt-X is 173: both are typed into the
    // subject like any other key, and echoed to the caller.
    node.pane().SendKeys({"Up", "M-x", "Home"});
    ASSERT_TRUE(node.line().WaitFor("\xC8\xAD\xC7")) << node.line().Received();
    const std::string screen = node.pane().CaptureText();
    EXPECT_NE(screen.find("╚¡╟"), std::string::npos) << screen;
    // The bar did not change page and nothing in the record moved.
    EXPECT_NE(node.Row(1).find("User: Ada Lovelace"), std::string::npos);
    node.line().Send("\b\b\b");
    node.CallerAborts();
    EXPECT_EQ(node.DropWrittenBack().AccessLevel.get(), 20);
}

// Text pasted on the node's terminal arrives as UTF-8. The pictures of
// control codes in it (bullet, arrow, note, inverse bullet) are not typed
// as BEL, Esc, CR and BS: they are dropped, the text around them kept.
TEST(SysopKeys, PastedPicturesOfControlCodesAreDropped) {
    SysopNode node;
    node.Start();
    node.line().Drain();
    std::size_t from = node.line().Received().size();
    node.pane().SendText("a\u2022b\u2190c\u266a" "d\u25d8" "e");
    ASSERT_TRUE(node.line().WaitFor("abcde", 5000, from)) << node.line().Received().substr(from);
    for (char c : node.line().Received().substr(from)) EXPECT_GE(uint8_t(c), 32) << "control byte " << int(uint8_t(c));
    ASSERT_TRUE(node.pane().WaitForText("abcde")) << node.pane().CaptureText();
    // The subject was neither ended nor emptied: Enter takes it and the
    // message entry begins.
    node.line().Send("\r");
    ASSERT_TRUE(node.line().WaitFor("Enter your text", 5000, from)) << node.line().Received().substr(from);

    // In a chat an arrow is no Esc and a note no line end: the chat goes on.
    node.pane().SendKeys({"M-c"});
    ASSERT_TRUE(node.line().WaitFor("is here to chat with you.\r\n\r\n", 5000, from)) << node.line().Received();
    from = node.line().Received().size();
    node.pane().SendText("one\u2190two\u266athree");
    // Keys are taken in order: once "three" is back, the arrow and the note
    // have had their effect, if any.
    ASSERT_TRUE(node.line().WaitFor("onetwothree", 5000, from)) << node.line().Received().substr(from);
    EXPECT_EQ(node.line().Received().find("Chat ended", from), std::string::npos);
    EXPECT_EQ(node.line().Received().find("\r\n", from), std::string::npos);
    node.pane().SendKeys({"Escape"});
    ASSERT_TRUE(node.line().WaitFor("Chat ended", 5000, from)) << node.line().Received().substr(from);
    node.pane().SendKeys({"M-t"});
    EXPECT_EQ(node.WaitForExit(), 1);
}

TEST(SysopKeys, GarbageIsLineNoiseWithoutControlBytes) {
    SysopNode node;
    node.Start();
    node.line().Drain();
    const std::size_t before = node.line().Received().size();
    node.pane().SendKeys({"M-g"});
    ASSERT_TRUE(node.line().WaitForBytes(before + 32)) << node.line().Received().substr(before);
    node.line().Drain(300);  // and the rest of it, if it came in pieces
    const std::string noise = node.line().Received().substr(before);
    ASSERT_GE(noise.size(), 32u) << noise;
    for (char c : noise) EXPECT_GE(uint8_t(c), 32) << "control byte " << int(uint8_t(c));
    node.line().Send("\r");
    // The noise was not typed into the subject: the blank subject still aborts.
    const auto code = node.WaitForExit();
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
}

TEST(SysopKeys, BellToggleSaysSoOnTheBar) {
    SysopNode node;
    node.Start();
    node.pane().SendKeys({"M-q"});
    ASSERT_TRUE(node.WaitForRow(2, "Local bell off")) << node.pane().CaptureText();
    node.pane().SendKeys({"M-q"});
    ASSERT_TRUE(node.WaitForRow(2, "Local bell on")) << node.pane().CaptureText();
    node.CallerAborts();
}

}  // namespace
