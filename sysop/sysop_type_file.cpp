// Type file: the sysop's file read and sent a block at a time, so that a
// file of any size stops on Esc and never holds up the watchdogs for long.
#include "sysop/sysop_type_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "console/line_wait.h"
#include "console/input.h"
#include "console/output.h"
#include "platform/serial/serial_port.h"
#include "platform/terminal/local_console.h"
#include "platform/terminal/local_keyboard.h"
#include "platform/terminal/text_screen.h"
#include "session/session_state.h"
#include "sysop/sysop_output.h"
#include "sysop/sysop_send_file.h"
#include "sysop/sysop_status_bar.h"

namespace {

constexpr std::size_t FileNameLimit = 200;
constexpr std::size_t BlockBytes = 4096;
constexpr char DosEndOfFile = 0x1A;  // a SAUCE record or padding follows
constexpr uint8_t EscKey = 27;

// A file is being typed to the caller.
struct TypeFileState {
    bool typing = false;
};
TypeFileState typeFile;

// A file descriptor closed on every way out.
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~ReadOnlyFile() {
        if (fd_ >= 0) close(fd_);
    }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

bool NamedAnsi(std::string_view path) {
    if (path.size() < 4) return false;
    const std::string_view tail = path.substr(path.size() - 4);
    return tail[0] == '.' && (tail[1] | 0x20) == 'a' && (tail[2] | 0x20) == 'n' && (tail[3] | 0x20) == 's';
}

// Plain text's line ends as the caller's terminal needs them: a LF that
// does not follow a CR gets one, across block boundaries too.
class LineEnds {
public:
    void Convert(std::string_view in, std::string& out) {
        out.clear();
        for (char c : in) {
            if (c == '\n' && !afterCr_) out += '\r';
            out += c;
            afterCr_ = c == '\r';
        }
    }

private:
    bool afterCr_ = false;
};

// Esc on the local keyboard; every other key there is dropped meanwhile.
bool SysopPressedEsc() {
    bool esc = false;
    while (LocalKeyPressed()) {
        const uint8_t byte = LocalReadByte();
        if (byte == 0)
            (void)LocalReadByte();  // a two-byte key's scan code
        else if (byte == EscKey)
            esc = true;
    }
    return esc;
}

// Lets the caller's queue empty before the next block is read. The output
// wait ends the run on a lost carrier or a line that has hung up; a caller
// whose terminal holds the output still runs out of time.
bool DrainUnlessStopped() {
    while (!Session.LocalMode && ComPort != nullptr && ComOutputPending(ComPort)) {
        if (SysopPressedEsc()) return false;
        StopIfTimeUsedUp();
        ReleaseTimeSlice();
    }
    return !SysopPressedEsc();
}

// The caller's screen is PageLength lines (the drop file's; 0: not set):
// the file stops for a key when PageLength - 1 of its lines have filled
// it, with the prompt on the last line. A screen of one line still shows
// one line a page.
class Pages {
public:
    explicit Pages(uint16_t pageLength) : linesPerPage_(pageLength == 0 ? 0 : std::max(1, pageLength - 1)) {}

    // The part of `bytes` that fits on the page; the pause is due once it
    // has gone out, before the next byte does (none at the file's end).
    std::string_view Take(std::string_view& bytes) {
        std::size_t cut = bytes.size();
        for (std::size_t i = 0; linesPerPage_ > 0 && i < bytes.size(); ++i)
            if (bytes[i] == '\n' && ++lines_ == linesPerPage_) {
                lines_ = 0;
                cut = i + 1;
                pauseDue_ = true;
                break;
            }
        const std::string_view part = bytes.substr(0, cut);
        bytes.remove_prefix(cut);
        return part;
    }
    bool PauseDue() const { return pauseDue_; }
    void Paused() { pauseDue_ = false; }

private:
    int linesPerPage_;
    int lines_ = 0;
    bool pauseDue_ = false;
};

constexpr std::string_view MorePrompt = "-- More (Esc stops) --";

// The prompt on both screens, then a key from either side under the usual
// watchdogs (time, inactivity, carrier); the prompt is wiped before the
// file goes on. False on Esc.
bool WaitForNextPage() {
    PrintRaw(MorePrompt);
    LocalFlush();
    const uint8_t key = GetKey();
    PrintRaw("\r" + std::string(MorePrompt.size(), ' ') + "\r");
    return key != EscKey;
}

}  // namespace

bool TypingFile() { return typeFile.typing; }

void ResetTypeFile() { typeFile = TypeFileState{}; }

TypeOutcome TypeFile(const std::string& path) {
    TypeOutcome outcome;
    const ReadOnlyFile file(path);
    if (file.fd() < 0) {
        outcome.error = errno;
        return outcome;
    }
    bool first = true, ansi = false, ended = false;
    LineEnds ends;
    Pages pages(Drop.PageLength.get());
    std::string converted;
    char block[BlockBytes];
    while (!ended) {
        StopIfCarrierLost();
        StopIfTimeUsedUp();
        const ssize_t got = read(file.fd(), block, sizeof block);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            outcome.error = errno;
            break;
        }
        if (got == 0) break;
        std::string_view bytes(block, std::size_t(got));
        if (const std::size_t mark = bytes.find(DosEndOfFile); mark != std::string_view::npos) {
            bytes = bytes.substr(0, mark);
            ended = true;
        }
        if (first) {
            ansi = NamedAnsi(path) || bytes.find('\x1b') != std::string_view::npos;
            first = false;
            // Text starts on a line of its own, not after the door's prompt;
            // an ANSI file places itself.
            if (!ansi && WhereX() > 1) PrintRaw("\r\n");
        }
        std::string_view out = bytes;
        if (!ansi) {
            ends.Convert(bytes, converted);
            out = converted;
        }
        while (!out.empty() && !outcome.stopped) {
            if (pages.PauseDue()) {
                pages.Paused();
                if (!WaitForNextPage()) outcome.stopped = true;
                continue;
            }
            PrintRaw(pages.Take(out));
            LocalFlush();
            if (!DrainUnlessStopped()) outcome.stopped = true;
        }
        if (outcome.stopped) break;
    }
    return outcome;
}

void TypeFileToCaller() {
    // F9 again while the caller reads a typed file: one at a time.
    if (typeFile.typing) return;
    std::string file;
    if (!BarPrompt("Type file: ", file, FileNameLimit) || file.empty()) {
        RedrawBar();
        return;
    }
    if (const std::string fault = BarFileFault(file); !fault.empty()) {
        BarNotice(fault);
        return;
    }

    typeFile.typing = true;
    const DoorScreenCopy door = SaveDoorScreen();
    BarNotice("Typing " + file + " (Esc stops)...");
    LineWaitLeavesLocalKeys(true);  // Esc must reach the typing, even on a held line
    const TypeOutcome outcome = TypeFile(file);
    LineWaitLeavesLocalKeys(false);
    if (outcome.error == 0 && !outcome.stopped) {
        // The caller reads the file; a key from either side goes back to
        // the door, with the watchdogs running as in any wait for a key.
        BarNotice("Typed " + file + ": a key goes back to the door");
        (void)GetKey();
    }
    RestoreDoorScreen(door, true);
    RedrawBar();
    if (outcome.error != 0)
        BarNotice("Cannot read " + file + ": " + std::strerror(outcome.error));
    else if (outcome.stopped)
        BarNotice("Typing stopped: " + file);
    typeFile.typing = false;
}
