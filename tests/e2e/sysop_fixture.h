// The node as the sysop sees it: the door on a tmux pane (the node's
// terminal) with a BBS tree of known values and the caller on a pty line.
#pragma once

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/terminal/pc_colours.h"
#include "session/drop_record.h"
#include "tests/support/caller_line.h"
#include "tests/support/drop_from_bytes.h"
#include "tests/support/labelled_fields.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmux_pane.h"
#include "tools/bbs_files/bbs_tree.h"

namespace sysop_test {

inline constexpr const char* FakeTimeLibrary = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

// A caller whose every labelled field has its own recognisable value.
inline DropRecord KnownDrop() {
    DropRecord d = SampleDropRecord();
    FillLabelledFields(d, {.userName = "Ada Lovelace", .userAltText = "London, England",
                           .lastTime = "21:15:07", .lastDate = "03-14-26",
                           .firstDate = "10-01-89", .birthDate = "12-10-15",
                           .messagesPosted = 117, .messagesReceived = 233, .accessLevel = 20,
                           .calls = 4242, .uploads = 31, .downloads = 57,
                           .uploadBytes = 7654321, .downloadBytes = 12500000,
                           .killFlag = 0, .vipFlag = 0, .chatFlag = 1,
                           .userComment = "Writes programs for engines",
                           .uploadWeek = 1111, .downloadWeek = 2222,
                           .topUploadCps = 3333, .topDownloadCps = 4444,
                           .byteCredit = 555555, .fileCredit = -66,
                           .uploadMonth = 77777, .downloadMonth = 88888,
                           .baudRate = 38400, .lockRate = 115200});
    d.TimeLeft.set(30);
    return d;
}

// PC colour number (0..15) of a cell's foreground as the renderer drew it,
// whether brightness came as 90..97 or as bold.
inline int PcForeground(const PaneCell& cell) {
    if (cell.fg < 0) return 7;
    const int base = PcColourOfAnsiDigit[cell.fg & 7];
    return base + ((cell.fg >= 8 || cell.bold) ? 8 : 0);
}
inline int PcBackground(const PaneCell& cell) {
    return cell.bg < 0 ? 0 : PcColourOfAnsiDigit[cell.bg & 7];
}

struct NodeOptions {
    std::vector<std::string> args = {"-N1", "-K250000"};
    std::map<std::string, std::string> env;
    bool fakeTime = false;  // ten times faster clocks (a minute in six seconds)
    int paneRows = 25;      // the node's terminal: 43 or 50 rows for those modes
    int fakeSpeed = 10;     // with fakeTime: how many times faster
    std::vector<std::string> unsetEnv;  // removed from the door's environment (PATH, as inetd gives it)
    std::string linePath;   // the caller's line when not the test's own pty (a socat pair)
    // Not empty: the wall clock stands at the time this file holds
    // ("2024-03-04 10:00:00"), read again on every call (libfaketime), so no
    // minute passes unless the test moves it; waits keep their real length.
    std::string clockFile;
};

// One node: BBS tree, caller line and the door in its pane, started at the
// subject prompt.
class SysopNode {
public:
    explicit SysopNode(const DropRecord& drop = KnownDrop(), NodeOptions options = {})
        : tree_(temp_.path() + "/bbs") {
        auto node = SampleNodeConfig();
        node->DisplayDir.assign("C:\\DISPLAY\\");
        tree_.WriteNodeConfig('1', *node);
        tree_.WriteConferences({"C:\\CONF1\\"});
        tree_.CreateMessageBase("CONF1");
        tree_.WriteDropFile('1', drop);
        std::filesystem::create_directories(tree_.Path("DISPLAY"));
        // The test keeps the line's slave open too, so that the settings the
        // door leaves at its close can be read back afterwards.
        slaveKept_ = open(line_.slavePath().c_str(), O_RDWR | O_NOCTTY);
        options_ = std::move(options);
    }
    ~SysopNode() {
        if (slaveKept_ >= 0) close(slaveKept_);
    }

    BbsTree& tree() { return tree_; }
    CallerLine& line() { return line_; }
    TmuxPane& pane() { return *pane_; }
    int slaveKept() const { return slaveKept_; }

    // Started, and by default waited for until the subject prompt has
    // reached both the line and the node's screen.
    void Start(bool untilSubject = true) {
        TmuxPaneOptions p;
        p.rows = options_.paneRows;
        p.env = options_.env;
        p.env["PCEXPRESS"] = "C:\\";
        p.env["TOLLNOTE_DRIVE_C"] = tree_.root();
        p.env["TOLLNOTE_COM1"] = options_.linePath.empty() ? line_.slavePath() : options_.linePath;
        if (!options_.clockFile.empty()) {
            p.env["FAKETIME_TIMESTAMP_FILE"] = options_.clockFile;
            p.env["FAKETIME_DONT_FAKE_MONOTONIC"] = "1";
        }
        if (options_.fakeTime || !options_.clockFile.empty()) {
            p.env["LD_PRELOAD"] = FakeTimeLibrary;
            if (options_.fakeTime) p.env["FAKETIME"] = "+0 x" + std::to_string(options_.fakeSpeed);
            p.env["FAKETIME_NO_CACHE"] = "1";
            // Under AddressSanitizer the preloaded library comes first, which
            // it would otherwise refuse.
            const char* asan = std::getenv("ASAN_OPTIONS");
            p.env["ASAN_OPTIONS"] =
                std::string(asan && *asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0";
        }
        std::vector<std::string> argv;
        if (!options_.unsetEnv.empty()) {
            argv.push_back("/usr/bin/env");
            for (const std::string& name : options_.unsetEnv) argv.insert(argv.end(), {"-u", name});
        }
        argv.push_back(TOLLNOTE_BINARY);
        argv.insert(argv.end(), options_.args.begin(), options_.args.end());
        pane_ = std::make_unique<TmuxPane>(argv, p);
        ASSERT_TRUE(pane_->started());
        if (!untilSubject) return;
        if (options_.linePath.empty()) {
            ASSERT_TRUE(line_.WaitFor("abort", 15000)) << line_.Received();
        }
        ASSERT_TRUE(pane_->WaitForText("Subject")) << pane_->CaptureText();
    }

    std::string Row(int row) { return pane_->Capture().RowText(row); }
    // Waits until a row of the pane shows the text.
    bool WaitForRow(int row, std::string_view text, int timeoutMillis = 15000) {
        return pane_->WaitUntil(
            [&](const PaneCapture& c) { return c.RowText(row).find(text) != std::string::npos; },
            timeoutMillis);
    }
    DropRecord DropWrittenBack() { return DropFromBytes(tree_.ReadFile("PCEDOOR.DA1")); }

    // Alt-S with `path` typed on the bar: the send starts at the next Enter.
    ::testing::AssertionResult NameFileToSend(const std::string& path) {
        pane_->SendKeys({"M-s"});
        if (!WaitForRow(2, "Send file: _")) return ::testing::AssertionFailure() << pane_->CaptureText();
        pane_->SendText(path);
        const std::string name = path.substr(path.rfind('/') + 1) + "_";
        if (!WaitForRow(2, name)) return ::testing::AssertionFailure() << pane_->CaptureText();
        return ::testing::AssertionSuccess();
    }

    // The door's exit code once it has ended.
    std::optional<int> WaitForExit(int timeoutMillis = 15000) { return pane_->WaitForExit(timeoutMillis); }

    // The caller leaves the door: a blank subject aborts, exit code 0.
    void CallerAborts() {
        line_.Send("\r");
        const auto code = WaitForExit();
        ASSERT_TRUE(code.has_value()) << pane_->CaptureText();
        EXPECT_EQ(*code, 0) << pane_->CaptureText();
    }

private:
    TempDir temp_;
    BbsTree tree_;
    CallerLine line_;
    int slaveKept_ = -1;
    NodeOptions options_;
    std::unique_ptr<TmuxPane> pane_;
};

}  // namespace sysop_test
