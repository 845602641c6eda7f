// The usage screen as the sysop sees it, through tmux: the frame in dark
// grey, the banner in white, the example in light grey, then exit code 1.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "tests/e2e/door_fixture.h"

namespace {

std::string Shell(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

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
    const std::string socket = "tollnote-usage-" + std::to_string(getpid());
    const std::string tmux = "tmux -L " + socket + " ";
    const std::string command = "PCEXPRESS=" + temp.path() + " " + TOLLNOTE_BINARY + "; echo EXIT=$?; sleep 60";
    Shell(tmux + "new-session -d -x 80 -y 25 '" + command + "'");

    std::string capture;
    for (int i = 0; i < 300 && capture.find("EXIT=") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        capture = Shell(tmux + "capture-pane -p -e");
    }
    Shell(tmux + "kill-server");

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
