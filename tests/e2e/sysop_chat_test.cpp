// Chat between the sysop and the caller, end to end: both directions with
// their colours, the display files, the door's screen afterwards, and the
// chat's minutes given back. Then the Zmodem send through sz.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/sysop_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using sysop_test::KnownDrop;
using sysop_test::NodeOptions;
using sysop_test::PcForeground;
using sysop_test::SysopNode;

const std::string SysopColour = "\x1b[0;1;33m";   // ColourText 5 of the sample node
const std::string CallerColour = "\x1b[0;1;36m";  // ColourText 6

// Row and column of the first place the pane shows the text.
bool FindOnPane(const PaneCapture& c, std::string_view text, int& column, int& row) {
    for (int r = 1; r <= c.rows; ++r) {
        const std::string line = c.RowText(r);
        const std::size_t at = line.find(text);
        if (at != std::string::npos) {
            column = int(at) + 1;  // the rows here are plain ASCII
            row = r;
            return true;
        }
    }
    return false;
}

TEST(SysopChat, BothSidesTypeInTheirColours) {
    SysopNode node;
    std::ofstream(node.tree().Path("DISPLAY/CHATSTAR.ANS")) << "\x1b[0;1;32m*** Chat with Sam ***";
    std::ofstream(node.tree().Path("DISPLAY/chatend.asc")) << "--- chat over ---";
    node.Start();

    node.pane().SendKeys({"M-c"});
    ASSERT_TRUE(node.line().WaitFor("*** Chat with Sam ***")) << node.line().Received();
    ASSERT_TRUE(node.pane().WaitForText("*** Chat with Sam ***")) << node.pane().CaptureText();
    ASSERT_TRUE(node.WaitForRow(2, "Alt-C or Esc ends")) << node.pane().CaptureText();

    node.line().Send("hello sysop\r");
    ASSERT_TRUE(node.pane().WaitForText("hello sysop")) << node.pane().CaptureText();
    node.pane().SendText("hi caller");
    ASSERT_TRUE(node.line().WaitFor("hi caller")) << node.line().Received();
    // The caller's own keys come back to them too, each side in its colour.
    const std::string& got = node.line().Received();
    EXPECT_NE(got.find(CallerColour + "hello sysop"), std::string::npos) << got;
    EXPECT_NE(got.find("\r\n" + SysopColour + "hi caller"), std::string::npos) << got;

    const PaneCapture screen = node.pane().Capture();
    int column = 0, row = 0;
    ASSERT_TRUE(FindOnPane(screen, "hello sysop", column, row));
    EXPECT_EQ(PcForeground(screen.At(column, row)), 11);  // bright cyan
    ASSERT_TRUE(FindOnPane(screen, "hi caller", column, row));
    EXPECT_EQ(PcForeground(screen.At(column, row)), 14);  // yellow

    // Esc ends it: the caller sees chatend (no .ans of it, so the .asc),
    // then the door's screen again, and can go on where the door was.
    node.pane().SendKeys({"Escape"});
    ASSERT_TRUE(node.line().WaitFor("--- chat over ---")) << node.line().Received();
    ASSERT_TRUE(node.line().WaitFor("Subject")) << node.line().Received();
    ASSERT_TRUE(node.pane().WaitUntil([](const PaneCapture& c) {
        return c.Text().find("hello sysop") == std::string::npos && c.Text().find("Subject") != std::string::npos;
    })) << node.pane().CaptureText();
    EXPECT_NE(node.Row(2).find("Acx: 20"), std::string::npos);
    node.CallerAborts();
}

// A display file of 64 KiB goes to the line in blocks (the benchmark counts
// the writes); here it must arrive whole and in order.
TEST(SysopChat, ALargeDisplayFileReachesTheCallerWhole) {
    SysopNode node;
    const std::string end = "[end of the banner]";
    std::string banner;
    for (int i = 0; banner.size() < 64 * 1024; ++i) banner += "chat banner line " + std::to_string(i) + "\r\n";
    banner.resize(64 * 1024 - end.size());
    banner += end;
    std::ofstream(node.tree().Path("DISPLAY/chatstar.ans"), std::ios::binary) << banner;
    node.Start();
    node.line().Drain();
    const std::size_t from = node.line().Received().size();
    node.pane().SendKeys({"M-c"});
    ASSERT_TRUE(node.line().WaitFor(end, 15000, from)) << node.line().Received().size() - from;
    EXPECT_EQ(node.line().Received().substr(from, banner.size()), banner);
    node.pane().SendKeys({"Escape"});
    ASSERT_TRUE(node.line().WaitFor("Chat ended.", 15000, from)) << node.line().Received().substr(from);
    node.CallerAborts();
}

TEST(SysopChat, ChatKeyEndsItAndTheMinutesAreNotCharged) {
    // The wall clock stands where the test puts it (libfaketime reads it
    // from a file on every call): five minutes pass during the chat, one
    // before each of the caller's words, and none outside it.
    TempDir clockDir;
    const std::string clock = clockDir.path() + "/faketime";
    const auto setClock = [&](int minute) { std::ofstream(clock) << "2024-03-04 10:0" << minute << ":00\n"; };
    setClock(0);
    NodeOptions options;
    options.clockFile = clock;
    SysopNode node(KnownDrop(), options);
    node.Start();
    node.pane().SendKeys({"M-c"});
    ASSERT_TRUE(node.line().WaitFor("is here to chat with you.")) << node.line().Received();
    int minute = 0;
    for (const std::string text : {"one", "two", "three", "four", "five"}) {
        setClock(++minute);
        node.line().Send(text + " ");
        ASSERT_TRUE(node.pane().WaitForText(text));
    }
    node.pane().SendKeys({"M-c"});
    ASSERT_TRUE(node.line().WaitFor("Chat ended.")) << node.line().Received();
    ASSERT_TRUE(node.line().WaitFor("Subject", 5000));
    node.CallerAborts();
    // 30 at the start; a charged chat would have taken five.
    const int left = node.DropWrittenBack().TimeLeft.get();
    EXPECT_GE(left, 28);
    EXPECT_LE(left, 30);
}

TEST(SysopChat, TheBarsMinutesStandStillDuringAChat) {
    NodeOptions options;
    options.fakeTime = true;  // a minute of the door's clock every six seconds
    SysopNode node(KnownDrop(), options);
    node.Start();
    node.pane().SendKeys({"M-c"});
    ASSERT_TRUE(node.line().WaitFor("is here to chat with you.")) << node.line().Received();
    ASSERT_TRUE(node.WaitForRow(2, "Alt-C or Esc ends")) << node.pane().CaptureText();
    const std::string shown = node.Row(1).substr(70);
    ASSERT_NE(shown.find("Left:"), std::string::npos) << shown;
    // More than a clock minute with nobody typing: the minute the clock
    // takes is given back before the bar would show it.
    usleep(7500 * 1000);
    EXPECT_EQ(node.Row(1).substr(70), shown);
    // And after a key.
    node.line().Send("zebra");
    ASSERT_TRUE(node.pane().WaitForText("zebra")) << node.pane().CaptureText();
    EXPECT_EQ(node.Row(1).substr(70), shown);
    node.pane().SendKeys({"Escape"});
    ASSERT_TRUE(node.line().WaitFor("Chat ended.")) << node.line().Received();
    node.CallerAborts();
}

// The caller's side of a Zmodem download: rz on the test's end of the line.
class Receiver {
public:
    Receiver(int masterFd, const std::string& directory) : fd_(masterFd) {
        // rz wants a blocking line; the test's reads wait until it is done.
        flags_ = fcntl(fd_, F_GETFL);
        fcntl(fd_, F_SETFL, flags_ & ~O_NONBLOCK);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(masterFd, STDIN_FILENO);
            dup2(masterFd, STDOUT_FILENO);
            if (chdir(directory.c_str()) != 0) _exit(126);
            execlp("rz", "rz", "-q", static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    // rz's exit status; -2 when it was still running after the time given.
    int Wait(int timeoutMillis = 30000) {
        int status = 0;
        int result = -2;
        for (int i = 0; i < timeoutMillis / 50 && result == -2; ++i) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) result = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            else usleep(50 * 1000);
        }
        if (result == -2) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
        fcntl(fd_, F_SETFL, flags_);
        return result;
    }

private:
    int fd_;
    int flags_ = 0;
    pid_t pid_ = -1;
};

TEST(SysopSendFile, ZmodemSendThroughSz) {
    if (access("/usr/bin/sz", X_OK) != 0 || access("/usr/bin/rz", X_OK) != 0) GTEST_SKIP() << "lrzsz not installed";
    SysopNode node;
    const std::string source = node.tree().Path("GIFT.TXT");
    std::string content;
    for (int i = 0; i < 2000; ++i) content += "line " + std::to_string(i) + " of the sysop's gift\n";
    std::ofstream(source) << content;
    const std::string inbox = node.tree().Path("inbox");
    std::filesystem::create_directories(inbox);
    node.Start();
    node.line().Drain();

    node.pane().SendKeys({"M-s"});
    ASSERT_TRUE(node.WaitForRow(2, "Send file: _")) << node.pane().CaptureText();
    // The caller's keys do not reach the file name.
    node.line().Send("zz");
    node.pane().SendText(source);
    ASSERT_TRUE(node.WaitForRow(2, "GIFT.TXT_")) << node.pane().CaptureText();
    Receiver rz(node.line().masterFd(), inbox);
    node.pane().SendKeys({"Enter"});
    EXPECT_EQ(rz.Wait(), 0);
    ASSERT_TRUE(node.WaitForRow(2, "Sent ")) << node.pane().CaptureText();

    std::ifstream received(inbox + "/GIFT.TXT");
    const std::string got((std::istreambuf_iterator<char>(received)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, content);
    // The door's screen is drawn again for the caller, and the door goes on.
    ASSERT_TRUE(node.line().WaitFor("Subject")) << node.line().Received();
    EXPECT_NE(node.pane().CaptureText().find("Subject"), std::string::npos);
    // What the caller types afterwards: tests/e2e/sysop_zmodem_test.cpp.
    node.pane().SendKeys({"M-t"});
    EXPECT_EQ(node.WaitForExit(), 1);
}

TEST(SysopSendFile, EscStopsTheTransferAndTheReceiverIsCancelled) {
    if (access("/usr/bin/sz", X_OK) != 0 || access("/usr/bin/rz", X_OK) != 0) GTEST_SKIP() << "lrzsz not installed";
    SysopNode node;
    // Far more than the transfer can move before the Esc: a sparse file.
    const std::string source = node.tree().Path("HUGE.BIN");
    { std::ofstream create(source); }
    ASSERT_EQ(truncate(source.c_str(), 1LL << 30), 0);
    const std::string inbox = node.tree().Path("inbox");
    std::filesystem::create_directories(inbox);
    node.Start();
    node.line().Drain();

    ASSERT_TRUE(node.NameFileToSend(source));
    Receiver rz(node.line().masterFd(), inbox);
    node.pane().SendKeys({"Enter"});
    // Once the caller's side is taking data, the sysop gives up.
    const std::string partial = inbox + "/HUGE.BIN";
    std::error_code error;
    for (int i = 0; i < 750 && std::filesystem::file_size(partial, error) < 100000; ++i) usleep(20 * 1000);
    ASSERT_GE(std::filesystem::file_size(partial, error), 100000u) << "rz never started receiving";
    node.pane().SendKeys({"Escape"});
    // The cancel takes the receiver out of receive mode at once; without it
    // rz would sit out its own timeouts and swallow the redraw.
    const int status = rz.Wait(5000);
    const std::size_t afterRz = node.line().Received().size();
    EXPECT_NE(status, -2) << "rz still receiving after the Esc";
    EXPECT_NE(status, 0);
    ASSERT_TRUE(node.WaitForRow(2, "Transfer stopped: ")) << node.pane().CaptureText();
    // The door's screen reaches the caller again, after the cancel.
    ASSERT_TRUE(node.line().WaitFor("Subject", 5000, afterRz)) << node.line().Received().substr(afterRz);
    node.pane().SendKeys({"M-t"});
    EXPECT_EQ(node.WaitForExit(), 1);
}

// inetd starts a service with no PATH, and a sysop's PATH may lack
// /usr/bin: sz is found on the system's default path all the same.
TEST(SysopSendFile, SzIsFoundOnTheDefaultPathWithoutPath) {
    if (access("/usr/bin/sz", X_OK) != 0 || access("/usr/bin/rz", X_OK) != 0) GTEST_SKIP() << "lrzsz not installed";
    TempDir bin;
    ASSERT_EQ(symlink("/bin/sh", (bin.path() + "/sh").c_str()), 0);
    struct Case {
        const char* what;
        bool unset;
    };
    for (const Case c : {Case{"PATH unset", true}, Case{"PATH without sz", false}}) {
        SCOPED_TRACE(c.what);
        NodeOptions options;
        if (c.unset)
            options.unsetEnv = {"PATH"};
        else
            options.env["PATH"] = bin.path();
        SysopNode node(KnownDrop(), options);
        const std::string source = node.tree().Path("NOTE.TXT");
        std::ofstream(source) << "found without PATH\n";
        const std::string inbox = node.tree().Path("inbox");
        std::filesystem::create_directories(inbox);
        node.Start();
        node.line().Drain();
        ASSERT_TRUE(node.NameFileToSend(source));
        Receiver rz(node.line().masterFd(), inbox);
        node.pane().SendKeys({"Enter"});
        EXPECT_EQ(rz.Wait(), 0);
        ASSERT_TRUE(node.WaitForRow(2, "Sent ")) << node.pane().CaptureText();
        std::ifstream received(inbox + "/NOTE.TXT");
        const std::string got((std::istreambuf_iterator<char>(received)), std::istreambuf_iterator<char>());
        EXPECT_EQ(got, "found without PATH\n");
        node.pane().SendKeys({"M-t"});
        EXPECT_EQ(node.WaitForExit(), 1);
    }
}

}  // namespace
