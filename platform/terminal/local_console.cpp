// The node's own terminal. With a terminal on stdout the emulated screen
// is drawn there frame by frame; otherwise the sysop's lines go to stdout
// as a plain log. The keyboard is put in raw mode when stdin is a terminal.
// $TOLLNOTE_CONSOLE may name another terminal to be screen and keyboard;
// when the caller is on standard I/O, stdin and stdout are never used.
#include "platform/terminal/local_console.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/terminal/cp437.h"
#include "platform/terminal/local_keyboard.h"
#include "platform/process/program_exit.h"
#include "platform/terminal/screen_frame.h"
#include "platform/process/wait.h"
#include "platform/terminal/screen_renderer.h"
#include "platform/terminal/text_screen.h"

namespace {

struct LocalConsole {
    bool started = false;
    bool logging = true;  // before the start, lines go to stdout as before
    bool stalled = false; // the terminal stopped taking bytes; frames wait
    int screenFd = STDOUT_FILENO;  // -1: no screen
    int keyboardFd = STDIN_FILENO; // -1: no keyboard
    int logFd = STDOUT_FILENO;     // the plain line log; -1: none
    std::string frame;    // reused, so a frame allocates nothing once warm
    TerminalState terminal;
    // The frame the terminal shows and the one captured next, in turn.
    std::array<ScreenFrame, 2> frames;
    int shown = 0;
};

// A terminal that takes nothing for this long is stalled (a frozen remote
// session, output held with ^S): drawing pauses rather than the caller's
// door waiting on the sysop's screen. Chunks small enough that a terminal
// reporting room takes them whole without blocking.
constexpr int StallMillis = 2000;
constexpr std::size_t ChunkBytes = 1024;

enum class WriteResult { Done, Stalled, Failed };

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
    if (ioctl(console.screenFd, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return TerminalSize{};
    return TerminalSize{ws.ws_row, ws.ws_col};
}

// The size is asked once at the start and again only after SIGWINCH.
volatile sig_atomic_t resized = 0;
TerminalSize knownSize;

TerminalSize CurrentTerminalSize() {
    if (resized) {
        resized = 0;
        knownSize = QueryTerminalSize();
    }
    return knownSize;
}

// Writes everything, each chunk once the terminal has room for it; waits
// at most waitMillis for room (-1: as long as it takes, for the log).
WriteResult WriteAll(int fd, std::string_view bytes, int waitMillis = -1) {
    if (fd < 0) return WriteResult::Failed;
    while (!bytes.empty()) {
        // The console's own writes run inside the wait's before-wait hook:
        // they neither draw again nor act on signals.
        WaitSet set;
        const int terminal = set.Watch(fd, POLLOUT);
        set.timeoutMillis = waitMillis;
        set.beforeWait = false;
        set.watchSignals = false;
        const int ready = Wait(set);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) return WriteResult::Stalled;
        if (ready < 0 || (set.Ready(terminal) & (POLLERR | POLLHUP | POLLNVAL))) return WriteResult::Failed;
        const ssize_t n = write(fd, bytes.data(), std::min(bytes.size(), ChunkBytes));
        if (n > 0)
            bytes.remove_prefix(size_t(n));
        else if (n < 0 && errno != EINTR && errno != EAGAIN)
            return WriteResult::Failed;
    }
    return WriteResult::Done;
}

// A frame for the terminal: a stall pauses the drawing, a terminal that
// has gone away ends it.
bool WriteFrame(std::string_view bytes) {
    switch (WriteAll(console.screenFd, bytes, StallMillis)) {
    case WriteResult::Done: return true;
    case WriteResult::Stalled: console.stalled = true; return false;
    case WriteResult::Failed: {
        std::string ignored;
        RenderEnd(console.frames[console.shown], console.terminal, ignored);
        return false;
    }
    }
    return false;
}

// After a stall the terminal may sit inside a half-written sequence: CAN
// ends it, and the next frame draws everything again.
bool ResumeAfterStall() {
    WaitSet set;
    const int terminal = set.Watch(console.screenFd, POLLOUT);
    set.timeoutMillis = 0;
    set.beforeWait = false;
    set.watchSignals = false;
    Wait(set);
    if (!(set.Ready(terminal) & POLLOUT)) return false;
    console.stalled = false;
    RendererForget(console.terminal);
    return WriteFrame("\x18");
}

void DrawFrame() {
    if (console.stalled && !ResumeAfterStall()) return;
    // A resize while a frame is being written would otherwise wait for the
    // next change to be drawn: look at the size once more afterwards.
    for (int pass = 0; pass < 3 && console.terminal.active; ++pass) {
        ScreenFrame& next = console.frames[1 - console.shown];
        CaptureScreen(next);
        console.frame.clear();
        RenderFrame(console.frames[console.shown], next, CurrentTerminalSize(), console.terminal, console.frame);
        console.shown = 1 - console.shown;
        if (console.frame.empty() || !WriteFrame(console.frame) || !resized) return;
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
    if (!out.empty()) WriteAll(console.logFd, out);
}

bool SameFile(int a, int b) {
    struct stat sa {}, sb {};
    return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// $TOLLNOTE_CONSOLE, opened as a description of our own (non-blocking
// without touching anyone else's); -1 when unset or unusable, with the
// reason in `failure`.
int OpenConsoleDevice(std::string& failure) {
    const char* path = std::getenv("TOLLNOTE_CONSOLE");
    if (path == nullptr || *path == '\0') return -1;
    const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        failure = std::string("TOLLNOTE_CONSOLE=") + path + ": cannot open it (" + std::strerror(errno) + ")";
        return -1;
    }
    if (!isatty(fd)) {
        close(fd);
        failure = std::string("TOLLNOTE_CONSOLE=") + path + ": not a terminal";
        return -1;
    }
    return fd;
}

// Where the screen, the keyboard and the line log are. With the caller on
// standard I/O its bytes are never keys and sysop lines never reach it:
// the log goes to stderr only when stderr is a file of its own.
void ChooseTerminal(const LocalConsoleSetup& setup, std::string& failure) {
    const int device = OpenConsoleDevice(failure);
    if (device >= 0) {
        console.screenFd = console.keyboardFd = device;
    } else if (setup.standardIoIsCaller) {
        console.screenFd = console.keyboardFd = -1;
    } else {
        console.screenFd = STDOUT_FILENO;
        console.keyboardFd = STDIN_FILENO;
    }
    const bool screen = console.screenFd >= 0 && isatty(console.screenFd);
    if (setup.standardIoIsCaller)
        console.logFd = SameFile(STDERR_FILENO, STDIN_FILENO) || SameFile(STDERR_FILENO, STDOUT_FILENO)
                            ? -1
                            : STDERR_FILENO;
    else
        console.logFd = screen ? -1 : STDOUT_FILENO;
    console.logging = console.logFd >= 0;
}

// A resized terminal interrupts the wait for keys; the frame after it
// asks for the new size and redraws. The handler only notes the resize, and
// SA_RESTART keeps other reads and writes from seeing EINTR.
void TerminalResized(int) { resized = 1; }

void WatchTerminalSize() {
    struct sigaction action {};
    action.sa_handler = TerminalResized;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &action, nullptr);
}

void DrawLastFrame() {
    if (!console.terminal.active) return;
    DrawFrame();
    console.frame.clear();
    RenderEnd(console.frames[console.shown], console.terminal, console.frame);
    if (!console.stalled) WriteFrame(console.frame);
}

void LocalConsoleEnd() {
    DrawLastFrame();
    LocalKeyboardRestore();
}

}  // namespace

void LocalConsoleStart(const LocalConsoleSetup& setup) {
    if (console.started) return;
    console.started = true;
    const bool monochrome = EnvironmentSet("NO_COLOR") || TerminalWithoutColours();
    SetTextMode(monochrome ? TextModes::Mono : TextModes::Colour80);
    SetTextAttr(0x07);
    InstallExitHandler(LocalConsoleEnd);
    SetMessageSink(LocalWriteLn);
    SetBeforeWaitHook(LocalFlush);
    std::string failure;
    ChooseTerminal(setup, failure);
    LocalKeyboardStart(console.keyboardFd);
    if (console.screenFd >= 0 && isatty(console.screenFd)) {
        WatchTerminalSize();
        knownSize = QueryTerminalSize();
        // The first frame opens with colours reset and the screen cleared;
        // it goes out at the first wait, not ahead of the caller.
        RendererStart(console.terminal, monochrome);
    }
    if (!failure.empty()) LocalWriteLn(failure);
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

void LocalConsoleRestoreMode(uint16_t mode, uint8_t attr) {
    // Setting a mode clears the cells: the terminal keeps the frame drawn
    // before it, so the last messages stay in view in every mode.
    DrawLastFrame();
    if (TextMode() != mode) SetTextMode(mode);
    SetTextAttr(attr);
}

void LocalFlush() {
    if (console.terminal.active) DrawFrame();
}
