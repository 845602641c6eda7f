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
#include <memory>
#include <string>

#include "platform/terminal/cp437.h"
#include "platform/terminal/local_keyboard.h"
#include "platform/process/clock.h"
#include "platform/process/program_exit.h"
#include "platform/terminal/screen_frame.h"
#include "platform/process/wait.h"
#include "platform/terminal/screen_renderer.h"
#include "platform/terminal/text_screen.h"

namespace {

struct LocalConsole {
    bool started = false;
    WaitDutyHandle frameDuty = -1;  // the terminal's pending frame, in every wait that draws
    bool logging = true;  // before the start, lines go to stdout as before
    bool stalled = false; // the terminal stopped taking bytes; frames wait
    bool logStalled = false;  // the plain log took nothing for StallMillis
    int screenFd = STDOUT_FILENO;  // -1: no screen
    int keyboardFd = STDIN_FILENO; // -1: no keyboard
    int logFd = STDOUT_FILENO;     // the plain line log; -1: none
    // The screen is written through a description of our own, opened by the
    // terminal's name with O_NONBLOCK (stdout's is shared with the shell,
    // which must never be left non-blocking): a full terminal then answers
    // EAGAIN instead of holding the door. False only when stdout's terminal
    // could not be opened again.
    bool ownScreenFd = false;
    // The description of our own is opened when the first frame goes out,
    // not at the start: the caller's first byte does not wait for it.
    bool reopenDue = false;
    std::string frame;    // reused, so a frame allocates nothing once warm
    std::string pending;  // frame bytes the terminal has not taken yet
    std::size_t pendingStart = 0;
    int64_t lastProgress = 0;  // when the terminal last took a byte
    TerminalState terminal;
    // The frame the terminal shows and the one captured next, in turn;
    // made at the first frame, so that the start does not fill them.
    std::unique_ptr<std::array<ScreenFrame, 2>> frames;
    int shown = 0;
    // The size is asked once at the start and again only after SIGWINCH,
    // whose handler sets resized.
    volatile sig_atomic_t resized = 0;
    TerminalSize knownSize;
};

// A terminal that takes nothing for this long is stalled (a frozen remote
// session, a tmux client gone, a pty nobody reads, output held with ^S):
// drawing pauses rather than the caller's door waiting on the sysop's
// screen. Meanwhile every wait of the program watches the terminal for
// room, so what a slow one has not taken yet goes on as soon as it can.
constexpr int StallMillis = 2000;
// At the end the program does not wait on a terminal that has taken
// nothing for this long: the BBS is waiting for the node.
constexpr int EndPatienceMillis = 250;
// Without a description of our own, stdout is written in pieces small
// enough that a terminal reporting room takes them without blocking.
constexpr std::size_t SharedChunkBytes = 256;
constexpr std::size_t ChunkBytes = 1024;  // the log's pieces

enum class WriteResult { Done, Stalled, Failed };

LocalConsole console;

std::array<ScreenFrame, 2>& Frames() {
    if (!console.frames) console.frames = std::make_unique<std::array<ScreenFrame, 2>>();
    return *console.frames;
}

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

TerminalSize CurrentTerminalSize() {
    if (console.resized) {
        console.resized = 0;
        console.knownSize = QueryTerminalSize();
    }
    return console.knownSize;
}

// Writes everything to the log, each chunk once there is room. A log that
// takes nothing for StallMillis (a pipe that nobody reads any more) loses
// the line, and later lines find it stalled at once until it has room
// again: the sysop's log never holds up the caller.
WriteResult WriteAll(int fd, std::string_view bytes) {
    if (fd < 0) return WriteResult::Failed;
    while (!bytes.empty()) {
        // The console's own writes run inside the wait's before-wait hook:
        // they neither draw again nor act on signals.
        WaitSet set;
        const int out = set.Watch(fd, POLLOUT);
        set.timeoutMillis = console.logStalled ? 0 : StallMillis;
        set.kind = WaitKind::Inner;
        const int ready = Wait(set);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            console.logStalled = true;
            return WriteResult::Stalled;
        }
        if (ready < 0 || (set.Ready(out) & (POLLERR | POLLHUP | POLLNVAL))) return WriteResult::Failed;
        // POLLOUT on a pipe means room for a chunk: the write does not block.
        const ssize_t n = write(fd, bytes.data(), std::min(bytes.size(), ChunkBytes));
        if (n > 0) {
            bytes.remove_prefix(size_t(n));
            console.logStalled = false;
        }
        else if (n < 0 && errno != EINTR && errno != EAGAIN)
            return WriteResult::Failed;
    }
    return WriteResult::Done;
}

// stdout's terminal again by its name, checked to be the same device.
int OpenOwnTerminal() {
    struct stat out {};
    if (fstat(STDOUT_FILENO, &out) != 0) return -1;
    const char* name = ttyname(STDOUT_FILENO);
    const std::string byName = name ? name : "";
    for (const std::string& path : {byName, std::string("/proc/self/fd/1")}) {
        if (path.empty()) continue;
        const int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        if (fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == out.st_rdev) return fd;
        close(fd);
    }
    return -1;
}

bool TerminalHasRoom() {
    WaitSet set;
    const int terminal = set.Watch(console.screenFd, POLLOUT);
    set.timeoutMillis = 0;
    set.kind = WaitKind::Inner;
    Wait(set);
    return (set.Ready(terminal) & POLLOUT) != 0;
}

std::size_t PendingSize() { return console.pending.size() - console.pendingStart; }

void DropPending() {
    console.pending.clear();
    console.pendingStart = 0;
}

// The terminal has gone away (EIO, its descriptor closed): drawing ends.
void TerminalGone() {
    DropPending();
    std::string ignored;
    RenderEnd(Frames()[console.shown], console.terminal, ignored);
}

void OpenOwnScreenFd() {
    console.reopenDue = false;
    const int own = OpenOwnTerminal();
    if (own < 0) return;
    console.screenFd = own;
    console.ownScreenFd = true;
}

// Hands the terminal what it takes now, never waiting for it.
void WritePending() {
    if (console.reopenDue && PendingSize() > 0) OpenOwnScreenFd();
    while (PendingSize() > 0) {
        std::size_t size = PendingSize();
        if (!console.ownScreenFd) {
            if (!TerminalHasRoom()) return;
            size = std::min(size, SharedChunkBytes);
        }
        const ssize_t n = write(console.screenFd, console.pending.data() + console.pendingStart, size);
        if (n > 0) {
            console.pendingStart += std::size_t(n);
            console.lastProgress = MonotonicMillis();
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return;  // no room for now
        TerminalGone();
        return;
    }
    DropPending();
}

// A frame for the terminal joins what it still has to take.
void QueueFrame(std::string_view bytes) {
    if (PendingSize() == 0) {
        DropPending();
        console.lastProgress = MonotonicMillis();
    }
    console.pending.append(bytes);
    WritePending();
}

bool StallDue(int patience = StallMillis) { return MonotonicMillis() - console.lastProgress >= patience; }

// After a stall the terminal may sit inside a half-written sequence or
// glyph: the resync bytes end it, and the next frame draws everything again.
bool ResumeAfterStall() {
    if (!TerminalHasRoom()) return false;
    console.stalled = false;
    RendererForget(console.terminal);
    QueueFrame(ResyncBytes);
    return true;
}

void DrawFrame() {
    if (console.stalled && !ResumeAfterStall()) return;
    WritePending();
    if (PendingSize() > 0) {
        // The next frame waits until the terminal has taken this one; one
        // that takes nothing for StallMillis is stalled, and what is left
        // of the frame is dropped.
        if (StallDue()) {
            console.stalled = true;
            DropPending();
        }
        return;
    }
    // A resize while a frame is being written would otherwise wait for the
    // next change to be drawn: look at the size once more afterwards.
    for (int pass = 0; pass < 3 && console.terminal.active; ++pass) {
        ScreenFrame& next = Frames()[1 - console.shown];
        CaptureScreen(next);
        console.frame.clear();
        RenderFrame(Frames()[console.shown], next, CurrentTerminalSize(), console.terminal, console.frame);
        console.shown = 1 - console.shown;
        if (console.frame.empty()) return;
        QueueFrame(console.frame);
        if (PendingSize() > 0 || !console.resized) return;
    }
}

// Every wait also watches the terminal while a frame waits for room, and
// wakes in time to call the terminal stalled. A stalled terminal is watched
// for room too: when it takes bytes again the wait wakes and the next frame
// draws the whole screen, rather than the sysop's screen staying as it was
// until a key or the line happens to wake the program.
DutyWake TerminalDuty() {
    if (!console.terminal.active) return {};
    if (console.stalled) return DutyWake{console.screenFd, POLLOUT, -1};
    if (PendingSize() == 0) return {};
    const int64_t left = console.lastProgress + StallMillis - MonotonicMillis();
    return DutyWake{console.screenFd, POLLOUT, int(std::clamp<int64_t>(left, 0, StallMillis))};
}

// The last frame at the end: while the terminal keeps taking bytes it gets
// them all; one that has taken nothing for EndPatienceMillis is left as it is.
void FinishPending() {
    while (PendingSize() > 0 && !console.stalled) {
        WritePending();
        if (PendingSize() == 0 || StallDue(EndPatienceMillis)) break;
        WaitSet set;
        set.Watch(console.screenFd, POLLOUT);
        set.timeoutMillis =
            int(std::max<int64_t>(1, console.lastProgress + EndPatienceMillis - MonotonicMillis()));
        set.kind = WaitKind::Inner;
        Wait(set);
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
void TerminalResized(int) { console.resized = 1; }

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
    FinishPending();
    console.frame.clear();
    RenderEnd(Frames()[console.shown], console.terminal, console.frame);
    if (!console.stalled && PendingSize() == 0) {
        QueueFrame(console.frame);
        FinishPending();
    }
}

void LocalConsoleEnd() {
    DrawLastFrame();
    RemoveWaitDuty(console.frameDuty);
    console.frameDuty = -1;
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
        // $TOLLNOTE_CONSOLE was opened as a description of our own already.
        console.ownScreenFd = console.screenFd != STDOUT_FILENO;
        console.reopenDue = !console.ownScreenFd;
        console.frameDuty = AddWaitDuty(WaitDuty{TerminalDuty, nullptr, DutyServes::WaitsThatDraw});
        WatchTerminalSize();
        console.knownSize = QueryTerminalSize();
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
