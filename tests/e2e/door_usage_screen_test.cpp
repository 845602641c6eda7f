// The usage screen as the sysop sees it, through tmux: the frame in dark
// grey, the banner in white, the example in light grey, then exit code 1.
#include "tests/e2e/door_fixture.h"
#include "tests/support/tmux_pane.h"

namespace {

// The line of a colour capture that holds `text`, with its escapes.
std::string LineWith(const std::string& capture, const std::string& text) {
    const auto at = capture.find(text);
    if (at == std::string::npos) return {};
    const auto start = capture.rfind('\n', at);
    const auto end = capture.find('\n', at);
    return capture.substr(start == std::string::npos ? 0 : start + 1, end == std::string::npos ? end : end - start - 1);
}

TEST(DoorUsageScreen, ColoursOnTheSysopsTerminal) {
    TempDir temp;
    TmuxPane pane({"sh", "-c", "\"$0\"; echo EXIT=$?; exec sleep 60", TOLLNOTE_BINARY},
                  TmuxPaneOptions{80, 25, {{"PCEXPRESS", temp.path()}}, ""});
    ASSERT_TRUE(pane.started());
    pane.WaitForText("EXIT=");
    const std::string capture = pane.Tmux({"capture-pane", "-p", "-e"});

    EXPECT_NE(capture.find("EXIT=1"), std::string::npos) << capture;
    const std::string frame = LineWith(capture, " .--\\    /---");
    const std::string banner = LineWith(capture, "Tollnote v0.3");
    const std::string example = LineWith(capture, "parameter example");
    EXPECT_NE(frame.find("\x1b[90m"), std::string::npos) << frame;
    EXPECT_NE(banner.find("\x1b[97m |   \\  /      Tollnote v0.3  -  paid EALL messages  -  by Quilm       \\  /   |"),
              std::string::npos)
        << banner;
    // tmux carries a line's colour over to the next: the last change before
    // the text is the one in force.
    const auto at = capture.find(" parameter example : DOORNAME.EXE -N%1 -K250000");
    ASSERT_NE(at, std::string::npos) << capture;
    EXPECT_EQ(capture.substr(capture.rfind("\x1b[", at), 5), "\x1b[37m") << example;
    // The Linux command line follows in the same light grey.
    const auto linuxLine = capture.find(" on Linux          : PCEXPRESS=/srv/bbs/pce tollnote -N1 -K250000", at);
    ASSERT_NE(linuxLine, std::string::npos) << capture;
    EXPECT_EQ(capture.rfind("\x1b[", linuxLine), capture.rfind("\x1b[", at)) << capture;
}

}  // namespace
