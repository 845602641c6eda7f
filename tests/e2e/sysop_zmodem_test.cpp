// The line after a Zmodem send on a plain line: the receiver's closing
// headers, however late and however often they come, never reach the
// door as keys, and the caller's screen is drawn again once the receiver
// has left its protocol. Real rz behind a relay that delays and repeats
// its closing headers; and minicom on a socat pty pair, as callers use it.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "door/message_base_check.h"
#include "tests/e2e/door_fixture.h"
#include "tests/e2e/sysop_fixture.h"
#include "tests/support/caller_screen.h"

namespace {

using sysop_test::KnownDrop;
using sysop_test::NodeOptions;
using sysop_test::SysopNode;

int64_t NowMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool HaveLrzsz() { return access("/usr/bin/sz", X_OK) == 0 && access("/usr/bin/rz", X_OK) == 0; }

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = char(random() % 256);
    return bytes;
}

std::optional<std::string> StoredSubject(BbsTree& tree) {
    std::string error;
    const auto base = ReadMessageBase(tree.Path("CONF1"), error);
    if (!base || base->headers.size() != 1) return std::nullopt;
    return base->headers[0].Subject.str();
}

const std::string LrzszZfin = "**\x18" "B0800000000022d\r\x8a";

// The caller's terminal program with rz behind it, and between rz and the
// line a relay that holds back rz's closing header (ZFIN) and sends it
// again later, as a slow or buffering line and a receiver that missed the
// sender's "OO" would. Once rz has ended, what the door sends is the
// caller's screen (libvterm). Like a line, the relay loses nothing: bytes
// that do not fit wait for room, and while rz has not taken what came
// before, the door's side is not read, so that sz waits for rz as it
// would on a line with flow control.
class LateClosingReceiver {
public:
    // Late: how long rz's ZFIN is held back; repeats: when copies of it
    // follow, counted from then.
    LateClosingReceiver(int lineFd, const std::string& inbox, int lateMillis, std::vector<int> repeatMillis)
        : line_(lineFd), late_(lateMillis), repeats_(std::move(repeatMillis)) {
        int slave = -1;
        EXPECT_EQ(openpty(&rzMaster_, &slave, nullptr, nullptr, nullptr), 0);
        termios raw{};
        tcgetattr(slave, &raw);
        cfmakeraw(&raw);
        tcsetattr(slave, TCSANOW, &raw);
        fcntl(rzMaster_, F_SETFL, fcntl(rzMaster_, F_GETFL) | O_NONBLOCK);
        rz_ = fork();
        if (rz_ == 0) {
            dup2(slave, STDIN_FILENO);
            dup2(slave, STDOUT_FILENO);
            if (chdir(inbox.c_str()) != 0) _exit(126);
            execlp("rz", "rz", "-q", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(slave);
    }
    ~LateClosingReceiver() {
        if (!rzDone_) {
            kill(rz_, SIGKILL);
            waitpid(rz_, nullptr, 0);
        }
        if (rzMaster_ >= 0) close(rzMaster_);
    }

    // Moves bytes both ways for the time given, or until `until` holds.
    void Pump(int millis, const std::function<bool()>& until = nullptr) {
        const int64_t end = NowMillis() + millis;
        while (NowMillis() < end && !(until && until())) {
            ReapRz();
            SendDue();
            Flush(line_, toDoor_);
            if (rzMaster_ >= 0) Flush(rzMaster_, toRz_);
            const bool rzFull = rzMaster_ >= 0 && !toRz_.empty();
            pollfd fds[2] = {{line_, short((rzFull ? 0 : POLLIN) | (toDoor_.empty() ? 0 : POLLOUT)), 0},
                             {rzMaster_, short(POLLIN | (rzFull ? POLLOUT : 0)), 0}};
            int timeout = int(std::max<int64_t>(0, std::min<int64_t>(end - NowMillis(), 20)));
            poll(fds, rzMaster_ >= 0 ? 2 : 1, timeout);
            char buffer[4096];
            if (fds[0].revents & POLLIN) {
                const ssize_t n = read(line_, buffer, sizeof buffer);
                if (n > 0) FromDoor(std::string_view(buffer, std::size_t(n)));
            }
            if (rzMaster_ >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
                const ssize_t n = read(rzMaster_, buffer, sizeof buffer);
                if (n > 0)
                    FromRz(std::string(buffer, std::size_t(n)));
                else if (n == 0 || (errno != EAGAIN && errno != EINTR))
                    CloseRz();
            }
        }
    }
    // rz's exit status once it has ended, else -2.
    int rzStatus() const { return rzStatus_; }
    bool rzDone() const { return rzDone_; }
    int closingHeadersSent() const { return zfinsSent_; }
    bool pendingToDoor() const { return !scheduled_.empty(); }
    // The caller's screen, from what came after rz had ended.
    CallerScreen& screen() { return screen_; }
    const std::string& afterRz() const { return afterRz_; }
    void Type(std::string_view keys) { ToDoor(keys); }

private:
    void ReapRz() {
        if (rzDone_) return;
        int status = 0;
        if (waitpid(rz_, &status, WNOHANG) == rz_) {
            rzDone_ = true;
            rzStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            toRz_.clear();
        }
    }
    void CloseRz() {
        close(rzMaster_);
        rzMaster_ = -1;
        toRz_.clear();
    }
    // Writes what the other end has room for; the rest waits its turn.
    static void Flush(int fd, std::string& pending) {
        while (!pending.empty()) {
            const ssize_t n = write(fd, pending.data(), pending.size());
            if (n <= 0) return;
            pending.erase(0, std::size_t(n));
        }
    }
    void ToDoor(std::string_view bytes) {
        toDoor_.append(bytes);
        Flush(line_, toDoor_);
    }
    void FromDoor(std::string_view bytes) {
        if (!rzDone_ && rzMaster_ >= 0) {
            toRz_.append(bytes);
            Flush(rzMaster_, toRz_);
            return;
        }
        afterRz_.append(bytes);
        screen_.Write(bytes);
    }
    void FromRz(std::string bytes) {
        const bool closing = bytes.find("**\x18" "B08") != std::string::npos;
        if (closing) {
            const int64_t at = NowMillis() + late_;
            scheduled_.push_back({at, bytes, true});
            for (int r : repeats_) scheduled_.push_back({at + r, LrzszZfin, true});
            return;
        }
        // Later bytes keep their place behind what is held back.
        if (!scheduled_.empty())
            scheduled_.push_back({scheduled_.front().at, bytes, false});
        else
            ToDoor(bytes);
    }
    void SendDue() {
        // Kept in order of time; each write when its time has come.
        std::stable_sort(scheduled_.begin(), scheduled_.end(),
                         [](const Scheduled& a, const Scheduled& b) { return a.at < b.at; });
        while (!scheduled_.empty() && scheduled_.front().at <= NowMillis()) {
            const Scheduled s = scheduled_.front();
            scheduled_.pop_front();
            ToDoor(s.bytes);
            if (s.closing) ++zfinsSent_;
        }
    }

    struct Scheduled {
        int64_t at;
        std::string bytes;
        bool closing;
    };
    int line_;
    int late_;
    std::vector<int> repeats_;
    int rzMaster_ = -1;
    pid_t rz_ = -1;
    bool rzDone_ = false;
    int rzStatus_ = -2;
    int zfinsSent_ = 0;
    std::deque<Scheduled> scheduled_;
    std::string toRz_, toDoor_;  // written as the other end makes room
    CallerScreen screen_;
    std::string afterRz_;
};

// The caller's screen against the node's mirror of it (rows 3.. of the
// pane, below the status bar), row by row.
std::string TrimmedRow(const PaneCapture& pane, int row) {
    std::string text = pane.RowText(row);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// The cursor as "column row", tmux's way (from 0, below the bar).
std::string CallerCursor(LateClosingReceiver& caller) {
    return std::to_string(caller.screen().CursorColumn() - 1) + " " + std::to_string(caller.screen().CursorRow() + 1);
}
std::string MirrorCursor(SysopNode& node) {
    const std::string cursor = node.pane().Tmux({"display-message", "-p", "#{cursor_x} #{cursor_y}"});
    return cursor.substr(0, cursor.find('\n'));
}

bool ScreenMatchesMirror(LateClosingReceiver& caller, SysopNode& node) {
    const PaneCapture pane = node.pane().Capture();
    for (int r = 1; r <= 23; ++r)
        if (caller.screen().RowText(r) != TrimmedRow(pane, r + 2)) return false;
    return CallerCursor(caller) == MirrorCursor(node);
}

void ExpectScreenMatchesMirror(LateClosingReceiver& caller, SysopNode& node) {
    const PaneCapture pane = node.pane().Capture();
    for (int r = 1; r <= 23; ++r) EXPECT_EQ(caller.screen().RowText(r), TrimmedRow(pane, r + 2)) << "row " << r;
    EXPECT_EQ(CallerCursor(caller), MirrorCursor(node));
}

// Generous bounds, for the sanitizer build on a loaded machine: the send
// of 100 KB takes a few seconds there, a reply of the door well under one.
constexpr int TransferBoundMillis = 60000;
constexpr int ReplyBoundMillis = 10000;

TEST(SysopZmodem, LateRepeatedClosingHeadersNeverReachTheDoor) {
    if (!HaveLrzsz()) GTEST_SKIP() << "lrzsz not installed";
    SysopNode node;
    const std::string source = node.tree().Path("GIFT.BIN");
    const std::string content = RandomBytes(100000, 23);
    std::ofstream(source, std::ios::binary) << content;
    const std::string inbox = node.tree().Path("inbox");
    std::filesystem::create_directories(inbox);
    node.Start();
    node.line().Drain();

    ASSERT_TRUE(node.NameFileToSend(source));
    // rz's ZFIN a second late, then again while the door is past its
    // trailing wait, and again while the caller types.
    LateClosingReceiver caller(node.line().masterFd(), inbox, 1000, {300, 4000, 7000});
    node.pane().SendKeys({"Enter"});
    caller.Pump(TransferBoundMillis,
                [&] { return caller.rzDone() && node.Row(2).find("Sent ") != std::string::npos; });
    ASSERT_TRUE(caller.rzDone()) << "rz had not ended " << TransferBoundMillis / 1000 << " s after the send began";
    EXPECT_EQ(caller.rzStatus(), 0);
    ASSERT_NE(node.Row(2).find("Sent "), std::string::npos) << node.pane().CaptureText();
    EXPECT_TRUE(ReadWhole(inbox + "/GIFT.BIN") == content) << "the file arrived whole";

    // The redraw reached the caller's terminal, not rz.
    caller.Pump(ReplyBoundMillis, [&] {
        return caller.afterRz().find("Subject") != std::string::npos && ScreenMatchesMirror(caller, node);
    });
    ExpectScreenMatchesMirror(caller, node);

    // The caller types while the late copies still come; asterisks that
    // could start a header are echoed once nothing follows them.
    const std::size_t typed = caller.afterRz().size();
    caller.Type("rz **");
    caller.Pump(ReplyBoundMillis, [&] { return caller.afterRz().find("rz **", typed) != std::string::npos; });
    EXPECT_NE(caller.afterRz().find("rz **", typed), std::string::npos) << "the asterisks were never echoed";
    caller.Pump(ReplyBoundMillis, [&] { return !caller.pendingToDoor(); });
    EXPECT_EQ(caller.closingHeadersSent(), 4) << "rz said its ZFIN again: no \"OO\" reached it";
    caller.Type(" done\r");
    caller.Pump(ReplyBoundMillis,
                [&] { return caller.afterRz().find(door_test::LinePrompt(1)) != std::string::npos; });
    caller.Type("x\r");
    caller.Pump(ReplyBoundMillis,
                [&] { return caller.afterRz().find(door_test::LinePrompt(2)) != std::string::npos; });
    caller.Type("\r");
    caller.Pump(ReplyBoundMillis, [&] { return caller.afterRz().find(door_test::MenuPrompt()) != std::string::npos; });
    caller.Type("S");
    // The line is read until the door has ended, so that its last words
    // never wait for room.
    caller.Pump(ReplyBoundMillis, [&] { return node.WaitForExit(0).has_value(); });
    EXPECT_EQ(node.WaitForExit(), 0) << node.pane().CaptureText();
    EXPECT_EQ(StoredSubject(node.tree()), "rz ** done");
}

// socat's pty pair between the door and the caller's terminal program.
class SocatPtyPair {
public:
    explicit SocatPtyPair(const std::string& dir) : door_(dir + "/door"), caller_(dir + "/caller") {
        pid_ = fork();
        if (pid_ == 0) {
            execlp("socat", "socat", ("pty,raw,echo=0,link=" + door_).c_str(),
                   ("pty,raw,echo=0,link=" + caller_).c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 200 && !(std::filesystem::exists(door_) && std::filesystem::exists(caller_)); ++i)
            usleep(20 * 1000);
    }
    ~SocatPtyPair() {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    const std::string& door() const { return door_; }
    const std::string& caller() const { return caller_; }

private:
    std::string door_, caller_;
    pid_t pid_ = -1;
};

// One Alt-S of 300 KB of random bytes to a caller in minicom (-o: no modem
// set-up), then the caller types a subject: the file whole, the subject
// exactly as typed. tools/zmodem-minicom-runs repeats it.
TEST(SysopZmodem, MinicomReceivesTheFileAndTheSubjectIsAsTyped) {
    if (!HaveLrzsz()) GTEST_SKIP() << "lrzsz not installed";
    if (access("/usr/bin/minicom", X_OK) != 0) GTEST_SKIP() << "minicom not installed (tools/install-deps --test)";
    TempDir work;
    const std::string inbox = work.path() + "/inbox";
    std::filesystem::create_directories(inbox);
    SocatPtyPair pair(work.path());
    ASSERT_TRUE(std::filesystem::exists(pair.door())) << "socat made no pty pair";

    TmuxPaneOptions terminal;
    terminal.env["HOME"] = work.path();  // no minirc of the machine's user
    terminal.workingDir = inbox;         // where minicom's rz puts the file
    TmuxPane minicom({"minicom", "-o", "-D", pair.caller(), "-b", "115200"}, terminal);
    ASSERT_TRUE(minicom.started());
    ASSERT_TRUE(minicom.WaitForText("Welcome to minicom")) << minicom.CaptureText();

    NodeOptions options;
    options.linePath = pair.door();
    SysopNode node(KnownDrop(), options);
    const std::string source = node.tree().Path("GIFT.BIN");
    const std::string content = RandomBytes(300 * 1024, unsigned(getpid()));
    std::ofstream(source, std::ios::binary) << content;
    node.Start();
    ASSERT_TRUE(minicom.WaitForText("Subject")) << minicom.CaptureText();

    ASSERT_TRUE(node.NameFileToSend(source));
    node.pane().SendKeys({"Enter"});
    ASSERT_TRUE(minicom.WaitForText("READY: press any key", 30000)) << minicom.CaptureText();
    ASSERT_TRUE(node.WaitForRow(2, "Sent ", 30000)) << node.pane().CaptureText();
    EXPECT_TRUE(ReadWhole(inbox + "/GIFT.BIN") == content) << "the file arrived whole";
    minicom.SendKeys({"Enter"});  // minicom's own key, to leave its transfer window
    // Back on minicom's main screen. The subject prompt itself may be gone
    // from it: minicom shows as text whatever of sz's "rz" and first header
    // arrives before it has seen enough to start its receiver, and how much
    // that is depends on how the bytes were cut into reads.
    ASSERT_TRUE(minicom.WaitUntil([](const PaneCapture& c) {
        return c.Text().find("READY") == std::string::npos && c.Text().find("CTRL-A Z for help") != std::string::npos;
    })) << minicom.CaptureText();

    const std::string subject = "rz ** sent " + std::to_string(getpid() % 1000);
    minicom.SendText(subject);
    minicom.SendKeys({"Enter"});
    ASSERT_TRUE(minicom.WaitForText(" 1>")) << minicom.CaptureText();
    minicom.SendText("Thanks");
    minicom.SendKeys({"Enter"});
    ASSERT_TRUE(minicom.WaitForText(" 2>")) << minicom.CaptureText();
    minicom.SendKeys({"Enter"});
    ASSERT_TRUE(minicom.WaitForText("Option")) << minicom.CaptureText();
    minicom.SendText("S");
    EXPECT_EQ(node.WaitForExit(), 0) << node.pane().CaptureText();
    EXPECT_EQ(StoredSubject(node.tree()), subject);
    EXPECT_EQ(node.DropWrittenBack().UploadBytes.get(), KnownDrop().UploadBytes.get() - 250000);
}

}  // namespace
