// The node's own terminal. With a terminal on stdout the emulated screen
// is drawn there frame by frame; otherwise the sysop's lines go to stdout
// as a plain log. The keyboard is put in raw mode when stdin is a terminal.
#include "platform/local_console.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/cp437.h"
#include "platform/local_keyboard.h"
#include "platform/program_exit.h"
#include "platform/screen_renderer.h"
#include "platform/text_screen.h"

namespace {

struct LocalConsole {
    bool started = false;
    bool logging = true;  // before the start, lines go to stdout as before
    std::string frame;    // reused, so a frame allocates nothing once warm
};

LocalConsole console;

bool EnvironmentSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// Terminals whose terminfo entries have no colours.
bool TerminalWithoutColours() {
    const char* term = std::getenv("TERM");
    if (term == nullptr || *term == '\0') return true;
    const std::string_view t(term);
    if (t == "dumb" || t == "vt52" || t == "vt100" || t == "vt102" || t == "vt220" || t == "vt320") return true;
    return t.ends_with("-m") || t.ends_with("-mono");
}

TerminalSize QueryTerminalSize() {
    winsize ws{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return TerminalSize{};
    return TerminalSize{ws.ws_row, ws.ws_col};
}

// Writes everything; a terminal that has gone away ends the drawing.
bool WriteAll(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(size_t(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p{STDOUT_FILENO, POLLOUT, 0};
            if (poll(&p, 1, 5000) <= 0) return false;
        } else {
            return false;
        }
    }
    return true;
}

void DrawFrame() {
    // A resize while a frame is being written would otherwise wait for the
    // next change to be drawn: look at the size once more afterwards.
    for (int pass = 0; pass < 3 && RendererActive(); ++pass) {
        console.frame.clear();
        RenderFrame(QueryTerminalSize(), console.frame);
        if (console.frame.empty()) return;
        if (!WriteAll(console.frame)) {
            std::string ignored;
            RenderEnd(ignored);
        }
    }
}

// The log keeps text lines: no CR, no bell, no other control bytes, and
// the PC's characters as UTF-8.
void Log(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const uint8_t b = uint8_t(c);
        if (b == '\n' || b == '\t')
            out += c;
        else if (b >= 0x20 && b != 0x7f)
            out += Cp437Utf8(b);
    }
    if (!out.empty()) WriteAll(out);
}

// A resized terminal interrupts the wait for keys; the frame after it
// finds the new size and redraws. Nothing else is done in the handler, and
// SA_RESTART keeps other reads and writes from seeing EINTR.
void TerminalResized(int) {}

void WatchTerminalSize() {
    struct sigaction action {};
    action.sa_handler = TerminalResized;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &action, nullptr);
}

void LocalConsoleEnd() {
    if (RendererActive()) {
        DrawFrame();
        console.frame.clear();
        RenderEnd(console.frame);
        WriteAll(console.frame);
    }
    LocalKeyboardRestore();
}

}  // namespace

void LocalConsoleStart() {
    if (console.started) return;
    console.started = true;
    const bool monochrome = EnvironmentSet("NO_COLOR") || TerminalWithoutColours();
    SetTextMode(monochrome ? TextModes::Mono : TextModes::Colour80);
    SetTextAttr(0x07);
    InstallExitHandler(LocalConsoleEnd);
    LocalKeyboardStart();
    console.logging = !isatty(STDOUT_FILENO);
    if (!console.logging) {
        console.frame.clear();
        RendererStart(QueryTerminalSize(), monochrome, console.frame);
        WriteAll(console.frame);
        DrawFrame();
        WatchTerminalSize();
    }
}

void LocalWrite(std::string_view text) {
    ScreenWrite(text);
    if (console.logging) Log(text);
}

void LocalWriteLn(std::string_view text) {
    ScreenWrite(text);
    ScreenWrite("\r\n");
    if (console.logging) {
        std::string line(text);
        line += '\n';
        Log(line);
    }
}

void LocalFlush() {
    if (RendererActive()) DrawFrame();
}
