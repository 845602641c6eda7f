// The node's own terminal. With a terminal on stdout the emulated screen
// is drawn there frame by frame; otherwise the sysop's lines go to stdout
// as a plain log. The keyboard is put in raw mode when stdin is a terminal.
#include "platform/terminal/local_console.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/terminal/cp437.h"
#include "platform/terminal/local_keyboard.h"
#include "platform/process/clock.h"
#include "platform/process/program_exit.h"
#include "platform/process/wait.h"
#include "platform/terminal/screen_renderer.h"
#include "platform/terminal/text_screen.h"

namespace {

struct LocalConsole {
    bool started = false;
    bool logging = true;  // before the start, lines go to stdout as before
    bool stalled = false; // the terminal stopped taking bytes; frames wait
    // The terminal, opened again by its name with O_NONBLOCK: a description
    // of our own, so the shell's shared stdout is never left non-blocking.
    // A full terminal then answers EAGAIN instead of holding the door.
    int fd = -1;
    bool ownDescriptor = false;
    std::string frame;    // reused, so a frame allocates nothing once warm
    std::string pending;  // frame bytes the terminal has not taken yet
    std::size_t pendingStart = 0;
    int64_t lastProgress = 0;  // when the terminal last took a byte
};

// A terminal that takes nothing for this long is stalled (a frozen remote
// session, output held with ^S, a pty nobody reads): drawing pauses rather
// than the caller's door waiting on the sysop's screen. Meanwhile every
// wait of the program watches the terminal for room, so what a slow one
// has not taken yet goes on as soon as it can.
constexpr int StallMillis = 2000;
// At the end the program does not wait on a terminal that has taken
// nothing for this long: the BBS is waiting for the node.
constexpr int EndPatienceMillis = 250;
// Without a descriptor of our own (the terminal could not be opened again)
// stdout is written in pieces small enough that a terminal reporting room
// takes them without blocking.
constexpr std::size_t SharedChunkBytes = 256;
constexpr std::size_t ChunkBytes = 1024;  // the log's pieces

enum class WriteResult { Done, Failed };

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

// Writes everything to stdout (the log), each chunk once there is room;
// waits as long as it takes.
WriteResult WriteAll(std::string_view bytes) {
    while (!bytes.empty()) {
        // The console's own writes run inside the wait's before-wait hook:
        // they neither draw again nor act on signals.
        WaitSet set;
        const int out = set.Watch(STDOUT_FILENO, POLLOUT);
        set.beforeWait = false;
        set.watchSignals = false;
        const int ready = Wait(set);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0 || (set.Ready(out) & (POLLERR | POLLHUP | POLLNVAL))) return WriteResult::Failed;
        const ssize_t n = write(STDOUT_FILENO, bytes.data(), std::min(bytes.size(), ChunkBytes));
        if (n > 0)
            bytes.remove_prefix(size_t(n));
        else if (n < 0 && errno != EINTR && errno != EAGAIN)
            return WriteResult::Failed;
    }
    return WriteResult::Done;
}

// The terminal again by its name, checked to be the same device as stdout.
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
    const int terminal = set.Watch(console.fd, POLLOUT);
    set.timeoutMillis = 0;
    set.beforeWait = false;
    set.watchSignals = false;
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
    RenderEnd(ignored);
}

// Hands the terminal what it takes now, never waiting for it.
void WritePending() {
    while (PendingSize() > 0) {
        std::size_t size = PendingSize();
        if (!console.ownDescriptor) {
            if (!TerminalHasRoom()) return;
            size = std::min(size, SharedChunkBytes);
        }
        const ssize_t n = write(console.fd, console.pending.data() + console.pendingStart, size);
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

// A frame for the terminal joins what it still has to take. Nothing taken
// for StallMillis is a stall: what is left is dropped and drawing pauses.
void QueueFrame(std::string_view bytes) {
    if (PendingSize() == 0) {
        DropPending();
        console.lastProgress = MonotonicMillis();
    }
    console.pending.append(bytes);
    WritePending();
}

bool StallDue(int patience = StallMillis) { return MonotonicMillis() - console.lastProgress >= patience; }

// After a stall the terminal may sit inside a half-written sequence: CAN
// ends it, and the next frame draws everything again.
bool ResumeAfterStall() {
    if (!TerminalHasRoom()) return false;
    console.stalled = false;
    RendererForget();
    QueueFrame("\x18");
    return true;
}

void DrawFrame() {
    if (console.stalled && !ResumeAfterStall()) return;
    WritePending();
    if (PendingSize() > 0) {
        // The next frame waits until the terminal has taken this one.
        if (StallDue()) {
            console.stalled = true;
            DropPending();
        }
        return;
    }
    // A resize while a frame is being written would otherwise wait for the
    // next change to be drawn: look at the size once more afterwards.
    for (int pass = 0; pass < 3 && RendererActive(); ++pass) {
        console.frame.clear();
        RenderFrame(QueryTerminalSize(), console.frame);
        if (console.frame.empty()) return;
        QueueFrame(console.frame);
        if (PendingSize() > 0) return;
    }
}

// Every wait also watches the terminal while a frame waits for room, and
// wakes in time to call the terminal stalled.
DutyWake TerminalDuty() {
    if (console.stalled || PendingSize() == 0 || !RendererActive()) return {};
    const int64_t left = console.lastProgress + StallMillis - MonotonicMillis();
    return DutyWake{console.fd, POLLOUT, int(std::clamp<int64_t>(left, 0, StallMillis))};
}

// The last frame at the end: while the terminal keeps taking bytes it gets
// them all; one that has taken nothing for EndPatienceMillis is left as it is.
void FinishPending() {
    while (PendingSize() > 0 && !console.stalled) {
        WritePending();
        if (PendingSize() == 0 || StallDue(EndPatienceMillis)) break;
        WaitSet set;
        set.Watch(console.fd, POLLOUT);
        set.timeoutMillis =
            int(std::max<int64_t>(1, console.lastProgress + EndPatienceMillis - MonotonicMillis()));
        set.beforeWait = false;
        set.watchSignals = false;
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
        FinishPending();
        console.frame.clear();
        RenderEnd(console.frame);
        if (!console.stalled && PendingSize() == 0) {
            QueueFrame(console.frame);
            FinishPending();
        }
    }
    SetWaitDuty(DutySlot::LocalScreen, {});
    if (console.ownDescriptor) close(console.fd);
    console.fd = -1;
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
    SetMessageSink(LocalWriteLn);
    SetBeforeWaitHook(LocalFlush);
    LocalKeyboardStart();
    console.logging = !isatty(STDOUT_FILENO);
    if (!console.logging) {
        console.fd = OpenOwnTerminal();
        console.ownDescriptor = console.fd >= 0;
        if (!console.ownDescriptor) console.fd = STDOUT_FILENO;
        SetWaitDuty(DutySlot::LocalScreen, WaitDuty{TerminalDuty, nullptr, DutyServes::WaitsThatDraw});
        console.frame.clear();
        RendererStart(QueryTerminalSize(), monochrome, console.frame);
        QueueFrame(console.frame);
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
