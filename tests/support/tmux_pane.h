// A program on a real terminal for tests: a tmux server of its own, one
// pane of the given size (no status line), keys typed with send-keys, and
// the pane read back with capture-pane, colours parsed into cells.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/temp_dir.h"

// One cell as tmux shows it. Colours are ANSI indexes: 0..7, 8..15 for the
// bright ones (90..97, 100..107), 16..255 for the 256-colour palette; -1 is
// the terminal's default.
struct PaneCell {
    std::string glyph = " ";  // UTF-8
    int fg = -1;
    int bg = -1;
    bool bold = false;
    bool underline = false;
    bool blink = false;
    bool reverse = false;
    bool operator==(const PaneCell&) const = default;
};

struct PaneCapture {
    int rows = 0;
    int columns = 0;
    std::vector<PaneCell> cells;  // row-major
    const PaneCell& At(int column, int row) const { return cells[size_t((row - 1) * columns + (column - 1))]; }
    std::string RowText(int row) const;  // glyphs, trailing blanks kept
    std::string Text() const;            // all rows, trailing blanks cut, joined by '\n'
};

// Parses capture-pane -p -e output (attributes carry over between lines).
PaneCapture ParseCapture(std::string_view captured, int rows, int columns);

// Runs a program with its arguments (no shell) and returns its stdout.
std::string ProgramOutput(const std::vector<std::string>& argv, int* status = nullptr);

struct TmuxPaneOptions {
    int columns = 80;
    int rows = 25;
    std::map<std::string, std::string> env;  // added to the program's environment
    std::string workingDir;                  // empty: inherit
};

class TmuxPane {
public:
    // argv[0] is the program; it starts at once, and the pane stays after
    // it ends so that its last screen can still be read. No shell parses
    // the arguments: a path with a space is one argument.
    explicit TmuxPane(const std::vector<std::string>& argv, const TmuxPaneOptions& options = {});
    // A program still running is told to end (SIGTERM) and waited for; one
    // that does not end within its bound fails the test, named, and is
    // killed by its PID. Then the server goes, and is waited for too.
    ~TmuxPane();
    TmuxPane(const TmuxPane&) = delete;
    TmuxPane& operator=(const TmuxPane&) = delete;

    bool started() const { return started_; }
    // Key names as send-keys takes them ("F1", "M-h", "S-Up", "Escape", "Enter").
    void SendKeys(const std::vector<std::string>& keys);
    void SendText(std::string_view text);  // literally, byte for byte
    std::string CaptureText();             // capture-pane -p
    PaneCapture Capture();                 // capture-pane -p -e, parsed
    // Polls the pane until the predicate holds or the time is up.
    bool WaitUntil(const std::function<bool(const PaneCapture&)>& ready, int timeoutMillis = 15000);
    bool WaitForText(std::string_view needle, int timeoutMillis = 15000);
    // The program's exit code once it has ended (128 + signal for a signal).
    // The program runs under a small shell that records it.
    std::optional<int> WaitForExit(int timeoutMillis = 15000);
    std::string Format(std::string_view format);  // display-message -p, e.g. "#{pane_title}"
    // Any tmux command on this pane's server; returns its standard output.
    std::string Tmux(const std::vector<std::string>& args, int* status = nullptr);

private:
    void EndPane();
    pid_t server_ = -1;
    pid_t pane_ = -1;
    std::string program_;
    TempDir files_;  // the configuration and the exit code
    std::string socket_;
    std::string config_;
    std::string statusFile_;
    TmuxPaneOptions options_;
    bool started_ = false;
};
