// What the sysop sees of the caller console: the probe on a tmux pane as
// the node's terminal, the caller on a pty.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "tests/support/caller_line.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmux_pane.h"
#include "tools/bbs_files/bbs_tree.h"

namespace {

const std::string ConsoleProbe = std::string(TOLLNOTE_BUILD_DIR) + "/tests/console_probe";

class ConsoleSysopView : public ::testing::Test {
protected:
    void SetUp() override { tree.WriteNodeConfig('1', *SampleNodeConfig()); }
    TmuxPaneOptions Options(const std::string& script) {
        TmuxPaneOptions o;
        o.env["PCEXPRESS"] = "C:\\PCE";
        o.env["TOLLNOTE_DRIVE_C"] = temp.path();
        o.env["TOLLNOTE_COM1"] = line.slavePath();
        o.env["CONSOLE_PROBE"] = script;
        return o;
    }
    // The probe runs under a shell that records its exit code in a file:
    // tmux can take its time to reap a pane's program.
    std::vector<std::string> Command(std::vector<std::string> args) const {
        std::vector<std::string> argv{"/bin/sh", "-c", "\"$0\" \"$@\"; echo $? > \"$TOLLNOTE_DRIVE_C/exit-code\"",
                                      ConsoleProbe};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }
    std::optional<int> ExitCode(int timeoutMillis = 20000) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMillis);
        const std::string path = temp.path() + "/exit-code";
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream in(path);
            int code = -1;
            if (in >> code) {
                std::remove(path.c_str());
                return code;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return std::nullopt;
    }
    // The row that holds `text`, 0 when none does.
    static int RowOf(const PaneCapture& p, const std::string& text) {
        for (int row = 1; row <= p.rows; ++row)
            if (p.RowText(row).find(text) != std::string::npos) return row;
        return 0;
    }
    TempDir temp;
    BbsTree tree{temp.path() + "/PCE"};
    DropRecord drop = SampleDropRecord();
    CallerLine line;
};

}  // namespace

TEST_F(ConsoleSysopView, TimeUsedUpShowsTheCallersTextThenTheExitCode) {
    drop.TimeLeft.set(0);
    tree.WriteDropFile('1', drop);
    // The end of the local screen may scroll it by a line; "before" stays.
    TmuxPane pane(Command({"-N1"}), Options("println\nprintln before\nkey"));
    ASSERT_TRUE(pane.started());
    EXPECT_EQ(ExitCode(), 97) << pane.CaptureText();
    ASSERT_TRUE(pane.WaitForText("Exit code: 97")) << pane.CaptureText();
    const PaneCapture shown = pane.Capture();
    const int before = RowOf(shown, "before");
    const int stop = RowOf(shown, "Times up 4 today... Hanging upp phone!");
    const int code = RowOf(shown, "Exit code: 97");
    ASSERT_GT(before, 0) << shown.Text();
    // The stop's own CR LF leaves an empty row after the caller's last line.
    EXPECT_EQ(stop, before + 2) << shown.Text();
    EXPECT_EQ(code, stop + 1) << shown.Text();
    EXPECT_EQ(shown.RowText(stop).substr(0, 38), "Times up 4 today... Hanging upp phone!");
    line.Drain();
    EXPECT_EQ(line.Received(), "\r\nbefore\r\n\r\nTimes up 4 today... Hanging upp phone!\a\r\n");
}

TEST_F(ConsoleSysopView, LocalModeShowsColoursAndSendsNothing) {
    tree.WriteDropFile('1', drop);
    TmuxPane pane(Command({"-N1", "-L"}), Options("print |04red|07 @X14blue\nkey"));
    ASSERT_TRUE(pane.started());
    ASSERT_TRUE(pane.WaitForText("red")) << pane.CaptureText();
    const PaneCapture shown = pane.Capture();
    const int row = RowOf(shown, "red blue");
    ASSERT_GT(row, 0) << shown.Text();
    const int column = int(shown.RowText(row).find("red blue")) + 1;
    EXPECT_EQ(shown.At(column, row).fg, 1);       // |04: PC red
    EXPECT_EQ(shown.At(column + 4, row).fg, 4);   // @X14: ANSI blue
    pane.SendText("q");
    EXPECT_EQ(ExitCode(), 0);
    line.Drain();
    EXPECT_EQ(line.Received(), "");
}

TEST_F(ConsoleSysopView, QuietModeKeepsTheBellOffTheLocalScreenOnly) {
    tree.WriteDropFile('1', drop);
    for (const bool quiet : {false, true}) {
        SCOPED_TRACE(quiet ? "quiet" : "with bell");
        std::vector<std::string> args{"-N1"};
        if (quiet) args.push_back("-Q");
        const std::size_t before = line.Received().size();
        TmuxPane pane(Command(args), Options("println ring\a!\nkey"));
        ASSERT_TRUE(pane.started());
        ASSERT_TRUE(line.WaitFor("ring\a!\r\n", 15000));
        ASSERT_TRUE(pane.WaitForText("ring!")) << pane.CaptureText();
        EXPECT_EQ(pane.Format("#{window_bell_flag}"), quiet ? "0" : "1");
        line.Send("x");
        EXPECT_EQ(ExitCode(), 0);
        line.Drain();
        EXPECT_EQ(line.Received().substr(before), "ring\a!\r\n");
    }
}
