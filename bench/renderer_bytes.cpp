// Bytes the renderer writes to the terminal for one changed cell (target:
// at most 32) and for a frame where every cell changes (target: at most
// 3 times the new cells' UTF-8 size).
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "console/ansi_interpreter.h"
#include "platform/terminal/cp437.h"
#include "platform/terminal/screen_frame.h"
#include "platform/terminal/screen_renderer.h"
#include "platform/terminal/text_screen.h"

namespace {

const TerminalSize Size{25, 80};

// The frame at index shown is what the terminal was last sent; the other one is overwritten by the
// next capture.
TerminalState terminal;
std::array<ScreenFrame, 2> frames;
int shown = 0;

// Captures the live screen into the spare frame, renders its difference from the shown one and
// swaps their roles. The output is only counted, so a call whose result is ignored sets the
// baseline for the next figure.
size_t Redraw() {
    ScreenFrame& next = frames[1 - shown];
    CaptureScreen(next);
    std::string out;
    RenderFrame(frames[shown], next, Size, terminal, out);
    shown = 1 - shown;
    return out.size();
}

size_t CellsUtf8Size() {
    size_t total = 0;
    for (int r = 1; r <= 25; ++r)
        for (int c = 1; c <= 80; ++c) total += Cp437Utf8(CellAt(c, r).ch).size();
    return total;
}

void Feed(const std::string& bytes) {
    // The cast keeps CP437 bytes from 0x80 up from turning negative where char is signed.
    for (char c : bytes) AnsiWrite(uint8_t(c));
}

std::string ArtFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Cuts at the DOS end-of-file byte, so that a SAUCE record behind it isn't drawn as text.
    const size_t sauce = bytes.find('\x1a');
    if (sauce != std::string::npos) bytes.resize(sauce);
    return bytes;
}

void Start() {
    SetTextMode(TextModes::Colour80);
    SetTextAttr(0x07);
    AnsiReset();
    RendererStart(terminal, false);
}

void ReportAll(const char* what) {
    const size_t bytes = Redraw();
    const size_t cells = CellsUtf8Size();
    std::printf("every cell changes, %-38s %6zu bytes for %5zu bytes of glyphs: %.2f x (target: at most 3)\n", what,
                bytes, cells, double(bytes) / double(cells));
}

}  // namespace

int main() {
    Start();
    Feed("\x1b[0;1;37;44m");
    for (int r = 0; r < 24; ++r) Feed("Some text of a door's screen, in a colour or two. \x1b[0;33mAnd more.\x1b[1;37;44m\r\n");
    Redraw();
    // The fed lines leave the cursor at the bottom, so its move home is drawn here and stays out
    // of the first figure.
    GotoXY(1, 1);
    Redraw();

    // Column 40 lies in the first 50 characters of the line, whose colour the last escape sequence
    // restored, so TextAttr() matches its neighbours.
    PutTextAt(40, 12, "X", TextAttr());
    std::printf("one cell changes, same colour as its row:   %3zu bytes (target: at most 32)\n", Redraw());
    PutTextAt(41, 12, "Y", 0xCE);
    std::printf("one cell changes, a colour of its own:      %3zu bytes (target: at most 32)\n", Redraw());
    PutTextAt(80, 25, "\xdb", 0x9F);
    std::printf("one cell changes, far corner, box glyph:    %3zu bytes (target: at most 32)\n", Redraw());

    Start();
    Redraw();
    for (int r = 1; r <= 25; ++r) PutTextAt(1, r, std::string(80, char('A' + r % 26)), 0x07);
    ReportAll("plain text:");

    Start();
    Feed("\x1b[2J");
    for (int r = 0; r < 25; ++r) {
        for (int i = 0; i < 8; ++i) Feed("\x1b[0;3" + std::to_string(i) + ";4" + std::to_string(7 - i) + "m\xb0\xb1\xb2\xdb\xdc\xdf\xc4\xcd\xba\xc9");
    }
    Redraw();
    Feed("\x1b[0m\x1b[2J");
    for (int r = 0; r < 25; ++r) {
        // Ten glyphs times eight colours fill 80 columns. Each glyph differs from the one drawn at
        // its place before: the first cell goes from \xb0 to \xdb.
        for (int i = 0; i < 8; ++i) Feed("\x1b[0;1;3" + std::to_string(7 - i) + ";4" + std::to_string(i) + "m\xdb\xb2\xb1\xb0\xdf\xdc\xcd\xc4\xbb\xbc");
    }
    ReportAll("block art, new colours every 10 cells:");

    const char* art = "/usr/share/doc/ansilove/examples/burps/bs-ansilove.ans";
    const char* art2 = "/usr/share/doc/ansilove/examples/nail/n-silove.ans";
    if (std::filesystem::exists(art) && std::filesystem::exists(art2)) {
        Start();
        Feed("\x1b[2J" + ArtFile(art));
        Redraw();
        Feed("\x1b[0m\x1b[2J" + ArtFile(art2));
        ReportAll("one ansilove example after another:");
    }

    Start();
    uint32_t seed = 1;
    Redraw();
    for (int r = 1; r <= 25; ++r)
        for (int c = 1; c <= 80; ++c) {
            // The fixed seed repeats the same picture on every run, and unsigned overflow wraps
            // harmlessly. The first step gives 0x41C67EA6, so cell (1, 1) gets 'k' in colour 0xC6.
            seed = seed * 1103515245u + 12345u;
            PutTextAt(c, r, std::string(1, char('a' + (seed >> 8) % 26)), uint8_t(seed >> 16));
        }
    ReportAll("worst case, a new colour in every cell:");
    return 0;
}
