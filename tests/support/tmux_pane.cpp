#include "tests/support/tmux_pane.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "tests/support/process_tree.h"

namespace {

// How long a program in a pane has to end once it is told to (SIGTERM):
// the door's own exit path under the sanitizers takes well under this.
constexpr int EndBoundMillis = 20000;

}  // namespace

std::string ProgramOutput(const std::vector<std::string>& argv, int* status) {
    int out[2];
    if (pipe(out) != 0) std::abort();
    const pid_t pid = fork();
    if (pid < 0) std::abort();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(out[1]);
    std::string result;
    char buffer[4096];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) != 0) {
        if (n > 0) result.append(buffer, size_t(n));
    }
    close(out[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return result;
}

namespace {

// SGR parameters as tmux writes them in a capture.
void ApplySgr(PaneCell& pen, const std::vector<int>& p) {
    if (p.empty()) {
        pen = PaneCell{};
        return;
    }
    for (size_t i = 0; i < p.size(); ++i) {
        const int v = p[i];
        if (v == 0) pen = PaneCell{};
        else if (v == 1) pen.bold = true;
        else if (v == 4) pen.underline = true;
        else if (v == 5) pen.blink = true;
        else if (v == 7) pen.reverse = true;
        else if (v == 22) pen.bold = false;
        else if (v == 24) pen.underline = false;
        else if (v == 25) pen.blink = false;
        else if (v == 27) pen.reverse = false;
        else if (v >= 30 && v <= 37) pen.fg = v - 30;
        else if (v == 39) pen.fg = -1;
        else if (v >= 40 && v <= 47) pen.bg = v - 40;
        else if (v == 49) pen.bg = -1;
        else if (v >= 90 && v <= 97) pen.fg = v - 90 + 8;
        else if (v >= 100 && v <= 107) pen.bg = v - 100 + 8;
        else if ((v == 38 || v == 48) && i + 2 < p.size() && p[i + 1] == 5) {
            (v == 38 ? pen.fg : pen.bg) = p[i + 2];
            i += 2;
        } else if ((v == 38 || v == 48) && i + 4 < p.size() && p[i + 1] == 2) {
            i += 4;  // true colour: not used by the programs under test
        }
    }
}

}  // namespace

std::string PaneCapture::RowText(int row) const {
    std::string text;
    for (int c = 1; c <= columns; ++c) text += At(c, row).glyph;
    return text;
}

std::string PaneCapture::Text() const {
    std::string text;
    for (int r = 1; r <= rows; ++r) {
        std::string line = RowText(r);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        text += line;
        if (r < rows) text += '\n';
    }
    return text;
}

PaneCapture ParseCapture(std::string_view s, int rows, int columns) {
    PaneCapture cap;
    cap.rows = rows;
    cap.columns = columns;
    cap.cells.assign(size_t(rows * columns), PaneCell{});
    PaneCell pen;
    int row = 1, column = 1;
    for (size_t i = 0; i < s.size();) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        if (b == '\n') {
            ++row;
            column = 1;
            ++i;
        } else if (b == 0x1b && i + 1 < s.size() && s[i + 1] == '[') {
            size_t j = i + 2;
            std::vector<int> params;
            int value = 0;
            bool any = false;
            while (j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == ';' || s[j] == ':')) {
                if (s[j] == ';' || s[j] == ':') {
                    params.push_back(value);
                    value = 0;
                    any = false;
                } else {
                    value = value * 10 + (s[j] - '0');
                    any = true;
                }
                ++j;
            }
            if (any || !params.empty()) params.push_back(value);
            if (j < s.size() && s[j] == 'm') ApplySgr(pen, params);
            i = j + 1;
        } else if (b == 0x1b) {
            i += 2;  // other escapes (none expected) are skipped
        } else {
            size_t length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
            if (i + length > s.size()) length = s.size() - i;
            if (row <= rows && column <= columns) {
                PaneCell cell = pen;
                cell.glyph = std::string(s.substr(i, length));
                cap.cells[size_t((row - 1) * columns + (column - 1))] = cell;
            }
            ++column;
            i += length;
        }
    }
    return cap;
}

TmuxPane::TmuxPane(const std::vector<std::string>& argv, const TmuxPaneOptions& options) : options_(options) {
    // The server's name, its configuration and the exit code all belong to
    // a directory made fresh for this pane. A test program killed before its
    // panes ended (a time limit, Ctrl-C) leaves its files behind, and PIDs
    // come round again: a name made of the PID would hand this pane the
    // exit code of a program that ran under an earlier test.
    socket_ = files_.path().substr(files_.path().rfind('/') + 1);
    config_ = files_.path() + "/tmux.conf";
    statusFile_ = files_.path() + "/status";
    options_.env["STATUS_FILE"] = statusFile_;
    {
        std::ofstream conf(config_);
        conf << "set -g status off\nset -g remain-on-exit on\nset -g history-limit 100\n";
    }
    std::vector<std::string> command = {"tmux", "-L", socket_, "-f", config_, "new-session", "-d",
                                        "-x", std::to_string(options.columns), "-y", std::to_string(options.rows)};
    if (!options.workingDir.empty()) {
        command.push_back("-c");
        command.push_back(options.workingDir);
    }
    // Through env, so that the program gets exactly these variables on top
    // of the server's, and tmux runs it without a shell.
    command.push_back("env");
    for (const auto& [name, value] : options_.env) command.push_back(name + "=" + value);
    // A shell records the exit code: tmux's own pane_dead_status is at
    // times left empty for a pane that has ended.
    command.insert(command.end(), {"sh", "-c", "\"$@\"; echo $? > \"$STATUS_FILE\"", "sh"});
    for (const std::string& a : argv) command.push_back(a);
    // The server, once it has left its client, and whatever its pane
    // leaves become this process's children.
    BecomeSubreaper();
    int status = -1;
    ProgramOutput(command, &status);
    started_ = status == 0;
    if (started_) {
        server_ = pid_t(std::atol(Format("#{pid}").c_str()));
        pane_ = pid_t(std::atol(Format("#{pane_pid}").c_str()));
    }
    program_ = argv.empty() ? "" : argv[0];
}

// The pane's processes end before the server goes, each told by its PID
// (SIGTERM), the innermost first, and each waited for before its parent.
// A program must not be left running when its terminal closes: the
// hang-up sends it SIGHUP and SIGCONT, and a SIGCONT that arrives while an
// ASan build's leak check at exit is stopping the program's threads cancels
// the stop that the check's tracer waits for; the program then spins in
// the check forever. Closing the shell first would send the same pair.
void TmuxPane::EndPane() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(2 * EndBoundMillis);
    std::vector<std::string> killed;
    for (;;) {
        std::vector<pid_t> tree{pane_};
        for (pid_t p : DescendantsOf(pane_)) tree.push_back(p);
        std::vector<pid_t> alive, parents;
        for (pid_t p : tree) {
            if (!Gone(p)) alive.push_back(p);
            if (!ChildrenOf(p).empty()) parents.push_back(p);
        }
        if (alive.empty() || std::chrono::steady_clock::now() >= deadline) break;
        for (auto it = alive.rbegin(); it != alive.rend(); ++it) {
            // A shell whose program has just ended records its exit code
            // and ends by itself.
            if (std::find(parents.begin(), parents.end(), *it) != parents.end()) AwaitGone({*it}, 1000);
            for (const std::string& k : EndEach({*it}, SIGTERM, EndBoundMillis)) killed.push_back(k);
        }
    }
    if (!killed.empty()) {
        std::string names;
        for (const std::string& k : killed) names += "\n  " + k;
        ADD_FAILURE() << program_ << " in a tmux pane did not end within " << EndBoundMillis / 1000
                      << " s of SIGTERM; killed:" << names;
    }
}

TmuxPane::~TmuxPane() {
    if (started_) EndPane();
    Tmux({"kill-server"});
    if (started_) {
        const auto left = AwaitGone({server_}, EndBoundMillis);
        if (!left.empty()) ADD_FAILURE() << "tmux server " << server_ << " still running after kill-server; killed";
        EndEach(left, SIGKILL, 0);
    }
}

std::string TmuxPane::Tmux(const std::vector<std::string>& args, int* status) {
    std::vector<std::string> command = {"tmux", "-L", socket_};
    command.insert(command.end(), args.begin(), args.end());
    return ProgramOutput(command, status);
}

void TmuxPane::SendKeys(const std::vector<std::string>& keys) {
    std::vector<std::string> args = {"send-keys"};
    args.insert(args.end(), keys.begin(), keys.end());
    Tmux(args);
}

void TmuxPane::SendText(std::string_view text) { Tmux({"send-keys", "-l", std::string(text)}); }

std::string TmuxPane::CaptureText() { return Tmux({"capture-pane", "-p"}); }

PaneCapture TmuxPane::Capture() {
    // The pane's size now: a test may have resized it.
    int columns = options_.columns, rows = options_.rows;
    std::sscanf(Format("#{pane_width} #{pane_height}").c_str(), "%d %d", &columns, &rows);
    return ParseCapture(Tmux({"capture-pane", "-p", "-e", "-N"}), rows, columns);
}

bool TmuxPane::WaitUntil(const std::function<bool(const PaneCapture&)>& ready, int timeoutMillis) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMillis);
    for (;;) {
        if (ready(Capture())) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

bool TmuxPane::WaitForText(std::string_view needle, int timeoutMillis) {
    return WaitUntil([&](const PaneCapture& c) { return c.Text().find(needle) != std::string::npos; }, timeoutMillis);
}

std::optional<int> TmuxPane::WaitForExit(int timeoutMillis) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMillis);
    for (;;) {
        std::ifstream in(statusFile_);
        int code = -1;
        if (in >> code) return code;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::string TmuxPane::Format(std::string_view format) {
    std::string out = Tmux({"display-message", "-p", std::string(format)});
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}
