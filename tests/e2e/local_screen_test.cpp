// The node's terminal as the sysop sees it: the screen probe draws through
// the real output path into a tmux pane, and the pane must show exactly
// what the emulated screen holds after the same bytes (fed here through
// the same interpreter), glyph for glyph and colour for colour.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "console/ansi_interpreter.h"
#include "platform/terminal/cp437.h"
#include "platform/terminal/pc_colours.h"
#include "platform/terminal/text_screen.h"
#include "tests/support/door_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmux_pane.h"

namespace {

// The probe is a separate program whose first argument picks its mode: "screens" with scene files,
// "keys" or "log". The emulated screen it is compared with lives in this test process.
const std::string Probe = std::string(TOLLNOTE_BUILD_DIR) + "/tests/screen_probe";

// Splits a PC attribute byte: bits 0-2 foreground, bit 3 bright, bits 4-6 background, bit 7 blink.
// The table is needed because PC and ANSI number the colours differently: 0x1F, bright white on
// blue, becomes foreground 7 + 8 = 15 and background 4.
PaneCell Expected(const ScreenCell& cell) {
    PaneCell want;
    want.glyph = std::string(Cp437Utf8(cell.ch));
    want.fg = AnsiDigitOfPc[cell.attr & 7] + ((cell.attr & 8) ? 8 : 0);
    want.bg = AnsiDigitOfPc[(cell.attr >> 4) & 7];
    want.blink = cell.attr & 0x80;
    return want;
}

// The first differences between the pane and the emulated screen, or "".
std::string Differences(const PaneCapture& pane) {
    // Compares with the emulated screen as it stands at the time of the call, so the scene must
    // have been fed to it first. An empty result means that all 80x25 cells agree.
    std::string report;
    int shown = 0;
    for (int r = 1; r <= 25; ++r)
        for (int c = 1; c <= 80; ++c) {
            const PaneCell want = Expected(CellAt(c, r));
            const PaneCell& got = pane.At(c, r);
            // The counter moves only for cells that differ, since a match ends the test before it.
            // Five differences are described; the rest are skipped to keep the failure message
            // readable.
            if (got == want || shown++ >= 5) continue;
            report += "cell " + std::to_string(c) + "," + std::to_string(r) + ": want '" + want.glyph + "' fg " +
                      std::to_string(want.fg) + " bg " + std::to_string(want.bg) + " blink " +
                      std::to_string(want.blink) + ", pane shows '" + got.glyph + "' fg " + std::to_string(got.fg) +
                      " bg " + std::to_string(got.bg) + " blink " + std::to_string(got.blink) + "\n";
        }
    return report;
}

// Puts the emulated cursor in tmux's form, which counts from 0 at the pane's corner. WhereY counts
// from 1 within a window whose top row also counts from 1, hence the 2: top 1 and row 1 give 0.
std::string Cursor() { return std::to_string(WhereX() - 1) + "," + std::to_string(WindowTop() + WhereY() - 2); }

// One step of output: a label for failure messages and the raw bytes, CP437 text with ANSI
// sequences, that go to both the probe and the emulated screen.
struct Scene {
    const char* what;
    std::string bytes;
};

class LocalScreen : public ::testing::Test {
protected:
    // The emulated screen and the interpreter are state shared by the whole process, so each test
    // starts by setting mode, attribute and parser afresh; otherwise the scenes of an earlier test
    // would show through.
    void SetUp() override {
        SetTextMode(TextModes::Colour80);
        SetTextAttr(0x07);
        AnsiReset();
    }
    // The unnamed stream is destroyed at the end of its statement, so the file is flushed and
    // closed before its path is handed on. The counter keeps the scenes of one test in separate
    // files.
    std::string WriteScene(const std::string& bytes) {
        const std::string path = temp_.path() + "/scene" + std::to_string(files_++);
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // Feeds the scene here too, then waits until the pane shows the same.
    void ExpectPaneShows(TmuxPane& pane, const Scene& scene) {
        // Feeding adds to what earlier scenes left, so call this once per scene and in the probe's
        // order. The cast keeps bytes from 0x80 up from turning negative where char is signed.
        for (char c : scene.bytes) AnsiWrite(uint8_t(c));
        // The pane catches up in its own time, so it is polled. The cells are compared first,
        // which saves the extra cursor query to tmux while they still differ.
        const bool same = pane.WaitUntil([&](const PaneCapture& p) {
            return Differences(p).empty() && pane.Format("#{cursor_x},#{cursor_y}") == Cursor();
        });
        EXPECT_TRUE(same) << scene.what << ":\n" << Differences(pane.Capture()) << "cursor "
                          << pane.Format("#{cursor_x},#{cursor_y}") << ", want " << Cursor();
    }
    TempDir temp_;
    int files_ = 0;
};

// Draws a frame 34 columns wide inside: 16 foregrounds of two glyphs each make 32, and two blanks
// fill the rest. Keep these in step when changing either, or the right border moves.
std::string ColourArt() {
    std::string s = "\x1b[2J\x1b[0;1;37;44m\xc9" + std::string(34, '\xcd') + "\xbb\x1b[0m\r\n";
    for (int bg = 0; bg < 8; ++bg) {
        s += "\x1b[0;1;37;44m\xba\x1b[0m";
        // Foregrounds 8 to 15 are written as the bright attribute plus the digit of their dark
        // partner: 11 becomes "1;33".
        for (int fg = 0; fg < 16; ++fg)
            s += "\x1b[0;" + std::string(fg >= 8 ? "1;" : "") + "3" + std::to_string(fg % 8) + ";4" +
                 std::to_string(bg) + "m\xdb\xb2";
        s += "\x1b[0;1;37;44m  \xba\x1b[0m\r\n";
    }
    s += "\x1b[0;1;37;44m\xc8" + std::string(34, '\xcd') + "\xbc\x1b[0m\r\n";
    s += "\xda\xc4\xc2\xc4\xbf \xb0\xb1\xb2\xdb\xdc\xdf\xdd\xde \x01\x02\x03\x04\x05\x06\x0e\x0f\x10\x11\x18\x19"
         "\x1a\x1b\x1e\x1f\x7f \x80\x81\x82\xe0\xe1\xe2\xf1\xfb\xfd\xfe\xff\r\n";
    s += "\x1b[5;31mblinking red\x1b[0m \x1b[7mreversed\x1b[0m \x1b[1;33;41mbright on red\x1b[0m";
    return s;
}

std::string ScrollingLines() {
    std::string s;
    for (int i = 0; i < 60; ++i)
        s += "\x1b[0;" + std::string(i % 2 ? "1;" : "") + "3" + std::to_string(i % 8) + ";4" + std::to_string(i % 7) +
             "mline " + std::to_string(i) + " \xc4\xc4\xc4\r\n";
    return s;
}

// If the package is not installed the stream yields nothing and only the 8 bytes of reset and
// clear come back; the caller's size check then leaves the scene out.
std::string AnsiloveExample() {
    const std::string path = "/usr/share/doc/ansilove/examples/burps/bs-ansilove.ans";
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t sauce = bytes.find('\x1a');  // the file's trailer is not art
    if (sauce != std::string::npos) bytes.resize(sauce);
    return "\x1b[0m\x1b[2J" + bytes;
}

}  // namespace

TEST_F(LocalScreen, PaneShowsExactlyTheEmulatedScreen) {
    // The order matters: each scene is drawn over the one before. The small changes test partial
    // updates on a full screen, and the scrolling moves rows that are already shown.
    std::vector<Scene> scenes = {
        {"CP437 art, box drawing and 16 colours on 8 backgrounds", ColourArt()},
        {"one cell changed", "\x1b[4;6H\x1b[1;32m*"},
        {"rows after scrolling", ScrollingLines()},
        {"a few cells in the middle", "\x1b[12;30H\x1b[0;30;47m middle \x1b[0m"},
    };
    const std::string art = AnsiloveExample();
    if (art.size() > 100) scenes.push_back({"ANSI art from the ansilove package", art});
    // This must stay last, because the checks at the end expect "bye" in row 1 and the shell's
    // line in row 2.
    scenes.push_back({"cleared to a short last screen", "\x1b[0m\x1b[2Jbye"});

    // The shell gets the probe as $0 and the scene files as "$@", so no path needs quoting in the
    // script. The final sleep keeps the pane alive to be captured after the probe has ended.
    std::vector<std::string> argv = {"sh", "-c",
                                     "stty -g > before; \"$0\" screens \"$@\"; echo '[after]'; stty -g > after; "
                                     "exec sleep 60",
                                     Probe};
    for (const Scene& s : scenes) argv.push_back(WriteScene(s.bytes));
    TmuxPane pane(argv, TmuxPaneOptions{80, 25, {}, temp_.path()});
    ASSERT_TRUE(pane.started());

    // Enter goes out only after the pane has been compared, since it moves the probe on to the
    // next scene, or to its end after the last one.
    for (size_t i = 0; i < scenes.size(); ++i) {
        ExpectPaneShows(pane, scenes[i]);
        pane.SendKeys({"Enter"});
    }

    // The end: the last frame stays, the shell's next line starts below it
    // in the terminal's own colours, and the terminal settings are back.
    ASSERT_TRUE(pane.WaitForText("[after]"));
    const PaneCapture end = pane.Capture();
    EXPECT_EQ(end.RowText(1).substr(0, 3), "bye");
    EXPECT_EQ(end.RowText(2).substr(0, 7), "[after]");
    // A colour of -1 is the terminal's own default, as opposed to an explicit colour 0 to 15.
    EXPECT_EQ(end.At(1, 2).fg, -1);
    EXPECT_EQ(end.At(1, 2).bg, -1);
    EXPECT_EQ(pane.Format("#{cursor_flag}"), "1") << "cursor shown";
    ASSERT_TRUE(std::filesystem::exists(temp_.path() + "/after"));
    std::ifstream before(temp_.path() + "/before"), after(temp_.path() + "/after");
    const std::string b((std::istreambuf_iterator<char>(before)), std::istreambuf_iterator<char>());
    const std::string a((std::istreambuf_iterator<char>(after)), std::istreambuf_iterator<char>());
    // Without this, two empty files from a failing stty would compare equal and the check would
    // prove nothing.
    EXPECT_FALSE(b.empty());
    EXPECT_EQ(a, b) << "terminal settings restored";
}

TEST_F(LocalScreen, CallerBytesCannotDriveTheSysopsTerminal) {
    // The literals are split after some escapes because a hex escape takes in every hex digit that
    // follows: "\x9b2" would be read as one number, and so would "\x1bc".
    const Scene breakout = {
        "escape attempts",
        "visible before\r\n"
        "\x1b]0;PWNED\x07 \x1b]2;PWNED\x1b\\ \x1bP+q544e\x1b\\ \x1b_apc\x1b\\ \x1b^pm\x1b\\\r\n"
        "\x9b" "2J \x9b" "31m \x85\x8d\x90\x9d\x9e\x9f \x1b" "c \x1b[?1049h \x1b[?25l \x1b[?1000h \x1b[6n \x1b[c\r\n"
        "\x1b" "7\x1b[1;1r\x1b[3g \x0e\x0f \x05 \x1b[20h\r\nvisible after"};
    TmuxPane pane({Probe, "screens", WriteScene(breakout.bytes)});
    ASSERT_TRUE(pane.started());
    ExpectPaneShows(pane, breakout);
    // Comparing cells cannot reveal a changed title or terminal mode, so tmux itself is asked for
    // each of them.
    EXPECT_EQ(pane.Format("#{pane_title}").find("PWNED"), std::string::npos) << "title untouched";
    EXPECT_EQ(pane.Format("#{alternate_on}"), "0") << "no switch to the alternate screen";
    EXPECT_EQ(pane.Format("#{cursor_flag}"), "1") << "cursor still shown";
    EXPECT_EQ(pane.Format("#{mouse_any_flag}"), "0") << "no mouse reporting";
    EXPECT_EQ(pane.Format("#{insert_flag}"), "0") << "no insert mode";
    const PaneCapture shown = pane.Capture();
    EXPECT_EQ(shown.RowText(1).substr(0, 14), "visible before") << "nothing cleared the screen";
    EXPECT_NE(shown.Text().find("visible after"), std::string::npos);
}

TEST_F(LocalScreen, KeysArriveInTheBiosForm) {
    TmuxPane pane({Probe, "keys"});
    ASSERT_TRUE(pane.started());
    ASSERT_TRUE(pane.WaitForText("ready"));
    struct KeyRow {
        std::vector<std::string> keys;  // tmux key names, or empty for text
        std::string text;               // literal bytes, as another terminal sends them
        std::string line;
    };
    // "key 0/n" is an extended key, a zero followed by its code, as the BIOS reports F1 as 0 and
    // 59. Other keys give a single character code. The literal rows cover sequences that differ
    // from what tmux sends for the same key.
    const std::vector<KeyRow> rows = {
        {{"F1"}, "", "key 0/59"},
        {{"M-h"}, "", "key 0/35"},
        {{"S-Up"}, "", "key 0/72 shift"},
        {{"C-F11"}, "", "key 0/137"},
        {{"Home"}, "", "key 0/71"},
        {{"Escape"}, "", "key 27"},
        {{"BSpace"}, "", "key 8"},
        {{"BTab"}, "", "key 0/15 shift"},
        {{"F12"}, "", "key 0/134"},
        {{"M-H"}, "", "key 0/35 shift"},
        {{}, "\x1b[H", "key 0/71"},     // xterm's Home
        {{}, "\x1bOP", "key 0/59"},     // xterm's F1
        {{}, "\x1b[1;5A", "key 0/141"}, // xterm's Ctrl-Up
        {{}, "\xc3\xa4", "key 132"},    // UTF-8 a-umlaut, CP437 0x84
        {{"Escape"}, "", "key 27"},
    };
    // Lines are counted rather than searched for, because several rows print the same text: tmux's
    // Home and xterm's Home both give "key 0/71", and an old line would pass for the new one.
    int count = 0;
    for (const KeyRow& r : rows) {
        if (!r.keys.empty())
            pane.SendKeys(r.keys);
        else
            pane.SendText(r.text);
        ++count;
        // Each key waits for its own line, so a bare Esc is never followed
        // within its timeout by the next key's bytes.
        const bool shown = pane.WaitUntil([&](const PaneCapture& p) {
            const std::string text = p.Text();
            size_t lines = 0, at = 0;
            while ((at = text.find("key ", at)) != std::string::npos) ++lines, ++at;
            return int(lines) >= count;
        });
        ASSERT_TRUE(shown) << r.line;
        const std::string text = pane.Capture().Text();
        const size_t last = text.rfind("key ");
        EXPECT_EQ(text.substr(last, text.find('\n', last) - last), r.line);
    }
    pane.SendText("q");
    EXPECT_EQ(pane.WaitForExit(), 0) << pane.CaptureText() << pane.Format("#{pane_dead}:#{pane_dead_status}");
}

TEST_F(LocalScreen, ALargerTerminalGetsTheWholeScreen) {
    // Drawn first on a 60x20 terminal, which shows what fits; the resize
    // alone, with no new output, brings the rest.
    const Scene scene = {"a screen wider and taller than the terminal",
                         ScrollingLines() + "\x1b[1;1H\x1b[1;33;44m" + std::string(80, '\xdb') + "\x1b[25;70Hcorner"};
    // At 60x20 the right part of the yellow bar and "corner", at column 70 of row 25, lie outside
    // the terminal, so the final comparison can succeed only if they are drawn after the resize.
    TmuxPane pane({Probe, "screens", WriteScene(scene.bytes)}, TmuxPaneOptions{60, 20, {}, ""});
    ASSERT_TRUE(pane.started());
    ASSERT_TRUE(pane.WaitForText("line 55"));  // the lowest row that fits
    pane.Tmux({"resize-window", "-x", "80", "-y", "25"});
    // The emulated screen is fed only here, after the resize; the probe has had its bytes since it
    // started.
    ExpectPaneShows(pane, scene);
}

TEST_F(LocalScreen, NoColorGivesAMonochromeScreen) {
    const std::string bytes = "\x1b[1;33;44mbright\x1b[0;30;47mreversed\x1b[0;34munderlined";
    TmuxPane pane({Probe, "screens", WriteScene(bytes)}, TmuxPaneOptions{80, 25, {{"NO_COLOR", "1"}}, ""});
    ASSERT_TRUE(pane.started());
    ASSERT_TRUE(pane.WaitForText("underlined"));
    // Columns 1-6 hold "bright", 7-14 "reversed" and 15-24 "underlined", so column 17 lies in the
    // last word. Waiting for its attribute, not just its text, makes sure the styling has arrived.
    ASSERT_TRUE(pane.WaitUntil([](const PaneCapture& p) { return p.At(17, 1).underline; }));
    const PaneCapture p = pane.Capture();
    // Colours turn into the attributes of a monochrome display: bright becomes bold, black on
    // light grey reverse, and blue underline, while both colours stay at the terminal's default.
    EXPECT_TRUE(p.At(1, 1).bold);
    EXPECT_EQ(p.At(1, 1).fg, -1);
    EXPECT_EQ(p.At(1, 1).bg, -1);
    EXPECT_TRUE(p.At(7, 1).reverse);
    EXPECT_FALSE(p.At(7, 1).bold);
    EXPECT_TRUE(p.At(15, 1).underline);
}

TEST(LocalScreenLog, WithoutATerminalTheSysopsLinesArePlainText) {
    DoorOptions options;
    options.program = Probe;
    options.args = {"log"};
    const DoorResult result = RunDoor(options);
    EXPECT_EQ(result.exitCode, 0);
    // Control characters are dropped but the text after them stays, so an escape sequence leaves
    // its visible "[31m" behind. CP437 letters and box glyphs come out as UTF-8.
    EXPECT_EQ(result.localOutput,
              "plain line\n"
              "cr and bell and escape [31m gone\n"
              "no line end, then one: caf\u00e9 \u2554\u2550\u2557\n");
}

TEST(LocalScreenDoor, TheDoorsLastScreenStaysAndTheTerminalIsAsFound) {
    // The real program, started without PCEXPRESS: its message for the
    // sysop, then the end, on the node's terminal.
    TempDir temp;
    // PCEXPRESS is unset in the shell so that a value inherited from the tester's environment
    // cannot take the door past this message. $? puts the door's exit code into the marker line.
    TmuxPane pane({"sh", "-c",
                   "stty -g > before; unset PCEXPRESS; \"$0\"; echo \"[after $?]\"; stty -g > after; exec sleep 60",
                   TOLLNOTE_BINARY},
                  TmuxPaneOptions{80, 25, {}, temp.path()});
    ASSERT_TRUE(pane.started());
    ASSERT_TRUE(pane.WaitForText("[after"));
    const PaneCapture end = pane.Capture();
    EXPECT_EQ(end.RowText(2).substr(0, 37), "PCEXPRESS environment string not set.");
    EXPECT_EQ(end.RowText(3).substr(0, 8), "Exiting!");
    EXPECT_EQ(end.RowText(4).substr(0, 9), "[after 0]") << "the shell goes on right below the last line";
    // Column 2 of row 2 is a letter of the door's message. An explicit 7 on 0, not -1, shows that
    // the door's own frame is still there after it has ended.
    EXPECT_EQ(end.At(2, 2).fg, 7) << "the door's frame in light grey on black";
    EXPECT_EQ(end.At(2, 2).bg, 0);
    std::ifstream before(temp.path() + "/before"), after(temp.path() + "/after");
    const std::string b((std::istreambuf_iterator<char>(before)), std::istreambuf_iterator<char>());
    const std::string a((std::istreambuf_iterator<char>(after)), std::istreambuf_iterator<char>());
    EXPECT_FALSE(b.empty());
    EXPECT_EQ(a, b) << "terminal settings restored";
}
