// Time to capture and draw the frame after one keystroke (one glyph in one
// row), beside a reference in the same run: the same keystrokes with the
// last frame's row generations wiped, so that every row is copied and
// every cell compared, as without row generations. Prints both and their
// ratio.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <string>

#include "platform/terminal/screen_frame.h"
#include "platform/terminal/screen_renderer.h"
#include "platform/terminal/text_screen.h"

namespace {

const TerminalSize Size{25, 80};

TerminalState terminal;
std::array<ScreenFrame, 2> frames;
int shown = 0;
std::string out;

void Draw(bool everyRow = false) {
    if (everyRow) frames[shown].rowGeneration.fill(0);
    ScreenFrame& next = frames[1 - shown];
    CaptureScreen(next);
    out.clear();
    RenderFrame(frames[shown], next, Size, terminal, out);
    shown = 1 - shown;
}

using Clock = std::chrono::steady_clock;

// Nanoseconds per frame, the best of five rounds of about 0.2 s each, so a
// busy moment on the machine counts least.
double NanosPerKeystroke(bool everyRow) {
    double best = 1e300;
    for (int round = 0; round < 5; ++round) {
        long count = 0;
        const auto start = Clock::now();
        double seconds = 0;
        do {
            for (int i = 0; i < 1000; ++i, ++count) {
                ScreenWriteByte(count % 2 ? 'a' : '\b');  // type, erase, type
                Draw(everyRow);
            }
            seconds = std::chrono::duration<double>(Clock::now() - start).count();
        } while (seconds < 0.2);
        best = std::min(best, seconds * 1e9 / double(count));
    }
    return best;
}

}  // namespace

int main() {
    SetTextMode(TextModes::Colour80);
    SetTextAttr(0x07);
    RendererStart(terminal, false);
    for (int r = 1; r <= 25; ++r) PutTextAt(1, r, "Some text of a door's screen, in a colour or two, and more text.", 0x1F);
    Draw();
    GotoXY(1, 12);
    const double rows = NanosPerKeystroke(false);
    const double cells = NanosPerKeystroke(true);
    std::printf("one keystroke, the changed row drawn:   %6.0f ns per frame\n", rows);
    std::printf("reference, every row copied, compared:  %6.0f ns per frame (%.1f x)\n", cells, cells / rows);
    return 0;
}
