// post-pictures OUTDIR: runs the door on a sample BBS as a node does, with
// the node's terminal in tmux and a scripted caller on a pty, and saves what
// both see at the menu of a post as CP437 ANSI files for ansilove:
// OUTDIR/sysop-post.ans (the tmux screen) and OUTDIR/caller-post.ans (the
// bytes the caller received). tools/make-pictures draws them.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/terminal/cp437.h"
#include "tests/support/caller_line.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmux_pane.h"
#include "tools/bbs_files/bbs_tree.h"
#include "tools/bbs_files/sample_bbs.h"

namespace {

constexpr int Columns = 80, Rows = 25;

const char* const Subject = "Swap meet on Saturday";
const char* const MessageLines[] = {
    "Bring your old modems, cards and floppies to the club house.",
    "Tables are free; the coffee is on the sysop until it runs out.",
    "Doors open at ten. See you there!",
};

char32_t DecodeUtf8(std::string_view s) {
    if (s.empty()) return U' ';
    const auto b = static_cast<unsigned char>(s[0]);
    if (b < 0x80) return b;
    const int length = b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    if (int(s.size()) < length) return U'?';
    char32_t code = b & (0x7F >> length);
    for (int i = 1; i < length; ++i) code = (code << 6) | (static_cast<unsigned char>(s[size_t(i)]) & 0x3F);
    return code;
}

// The CP437 byte of a cell; bytes that ansilove takes as controls become blanks.
char Cp437Byte(const PaneCell& cell) {
    const int byte = UnicodeToCp437(DecodeUtf8(cell.glyph));
    if (byte < 0) return '?';
    if (byte == 0 || std::strchr("\a\b\t\n\f\r\x1a\x1b", byte)) return ' ';
    return char(byte);
}

// A pane cell's colours as a PC text attribute would give them: 0..15 each,
// the terminal's defaults as light grey on black.
struct PcColours {
    int fg;
    int bg;
    bool operator==(const PcColours&) const = default;
};

PcColours ColoursOf(const PaneCell& cell) {
    int fg = cell.fg < 0 ? 7 : cell.fg & 15;
    int bg = cell.bg < 0 ? 0 : cell.bg & 15;
    if (cell.bold && fg < 8) fg += 8;
    if (cell.reverse) std::swap(fg, bg);
    return {fg, bg};
}

std::string Sgr(PcColours c) {
    std::string sgr = "\x1b[0;";
    if (c.fg >= 8) sgr += "1;";
    if (c.bg >= 8) sgr += "5;";
    return sgr + std::to_string(30 + (c.fg & 7)) + ";" + std::to_string(40 + (c.bg & 7)) + "m";
}

// Every cell of every row; a full row wraps by itself, so no line ends.
std::string ScreenAsAnsi(const PaneCapture& screen) {
    std::string ans;
    PcColours pen{-1, -1};
    for (int row = 1; row <= screen.rows; ++row)
        for (int column = 1; column <= screen.columns; ++column) {
            const PaneCell& cell = screen.At(column, row);
            const PcColours colours = ColoursOf(cell);
            if (!(colours == pen)) ans += Sgr(pen = colours);
            ans += Cp437Byte(cell);
        }
    return ans + "\x1b[0m";
}

bool WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    return bool(out.flush());
}

int Fail(const char* step, TmuxPane* pane = nullptr) {
    std::fprintf(stderr, "post-pictures: the run stopped at: %s\n", step);
    if (pane) std::fprintf(stderr, "%s\n", pane->CaptureText().c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: post-pictures OUTDIR\n");
        return 2;
    }
    const std::string outDir = argv[1];

    TempDir temp;
    BbsTree tree(temp.path() + "/bbs");
    // The sample caller, but remote on COM1, which is the pty.
    BuildSampleBbs(tree, SampleCaller::RemoteCom1);

    CallerLine line;
    TmuxPaneOptions options;
    options.columns = Columns;
    options.rows = Rows;
    options.env = {{"PCEXPRESS", SampleHomeDos},
                   {"TOLLNOTE_DRIVE_C", tree.root()},
                   {"TOLLNOTE_COM1", line.slavePath()}};
    TmuxPane pane({TOLLNOTE_BINARY, "-N1", "-K250000"}, options);
    if (!pane.started()) return Fail("tmux");

    if (!line.WaitFor("Subject", 15000)) return Fail("subject prompt", &pane);
    line.Send(std::string(Subject) + "\r");
    for (std::size_t i = 0; i < std::size(MessageLines); ++i) {
        const std::string prompt = std::to_string(i + 1) + "\x1b[0;34m>";
        if (!line.WaitFor(prompt, 15000)) return Fail("a line prompt", &pane);
        line.Send(std::string(MessageLines[i]) + "\r");
    }
    if (!line.WaitFor(std::to_string(std::size(MessageLines) + 1) + "\x1b[0;34m>", 15000))
        return Fail("the empty line", &pane);
    line.Send("\r");
    if (!line.WaitFor("ave Option? ", 15000) || !pane.WaitForText("ave Option?", 15000))
        return Fail("the menu", &pane);

    // Both sides at the menu, before the save.
    const std::string callerView = line.Received();
    const PaneCapture sysopView = pane.Capture();
    // A picture worth keeping: the status bar above the caller's dialogue.
    if (sysopView.RowText(1).find("Demo Caller") == std::string::npos ||
        sysopView.Text().find(MessageLines[2]) == std::string::npos ||
        callerView.find(MessageLines[2]) == std::string::npos)
        return Fail("the screens at the menu", &pane);

    line.Send("S");
    if (!line.WaitFor("Saved!", 15000)) return Fail("the save", &pane);
    const auto exitCode = pane.WaitForExit(15000);
    if (!exitCode || *exitCode != 0) return Fail("the door's exit code", &pane);

    std::error_code ec;
    std::filesystem::create_directories(outDir, ec);
    const std::string sysopFile = outDir + "/sysop-post.ans", callerFile = outDir + "/caller-post.ans";
    if (!WriteFile(sysopFile, ScreenAsAnsi(sysopView)) || !WriteFile(callerFile, callerView + "\x1b[0m")) {
        std::fprintf(stderr, "post-pictures: cannot write into %s\n", outDir.c_str());
        return 1;
    }
    std::printf("%s\n%s\n", sysopFile.c_str(), callerFile.c_str());
    return 0;
}
