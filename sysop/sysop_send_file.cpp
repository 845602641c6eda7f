// Zmodem send through sz. On a plain line sz gets the line's descriptors
// and the door stops reading while sz owns them; the line's termios and
// descriptor flags are put back afterwards. On a telnet line the door
// relays sz's bytes through the line layer instead. Either way whatever the
// transfer left in the receive buffer is thrown away.
#include "sysop/sysop_send_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "console/carrier_watchdog.h"
#include "console/caller_charset.h"
#include "platform/files/file_check.h"
#include "console/zmodem_frames.h"
#include "platform/process/clock.h"
#include "platform/terminal/keys.h"
#include "platform/terminal/local_console.h"
#include "platform/terminal/local_keyboard.h"
#include "platform/process/program_exit.h"
#include "platform/process/wait.h"
#include "platform/serial/serial_port.h"
#include "sysop/sysop_output.h"
#include "sysop/sysop_status_bar.h"
#include "sysop/zmodem_relay.h"
#include "session/session_state.h"

namespace {

constexpr std::size_t FileNameLimit = 200;
constexpr int DrainTicks = 36;   // about two seconds for what the door had queued
constexpr int PollMillis = 250;
// After sz has gone the receiver may still be in its protocol: lrzsz's rz
// (alone or under minicom) sends its ZFIN, waits 10 s for the sender's
// "OO", and sends it again twice before it gives up, 30 s after the first.
// sz's "OO" is often lost on a pty: sz flushes its output as it exits, and
// on a pty nothing has been sent by then. So the door says "OO" itself
// after a send that went well, and again to every ZFIN it sees; the line
// is then read until it has been quiet for TrailingQuietMillis (the
// receiver answers within a round trip, and nothing came later in the
// measured runs), at most TrailingLimitMillis; only then is the screen
// drawn again, so the redraw is not swallowed by a receiver still in
// its protocol.
constexpr int TrailingQuietMillis = 1500;
constexpr int TrailingLimitMillis = 35000;
// And for this long after, whole headers that still come are taken out
// of the door's input (and a ZFIN answered), the caller's text left alone.
constexpr int HeaderWatchMillis = 35000;

void SayOverAndOut(int lineFd) {
    // A line that cannot take two bytes now leaves the receiver to its own
    // time-out; the door does not wait for it.
    (void)!write(lineFd, ZmodemOverAndOut, sizeof ZmodemOverAndOut - 1);
}

// Reads the line until it has been quiet a while, so none of the
// receiver's bytes reach the door as keys; a ZFIN among them is answered.
void DiscardTrailingInput(int lineFd) {
    const int64_t giveUp = MonotonicMillis() + TrailingLimitMillis;
    uint8_t buffer[512];
    uint8_t scanned[sizeof buffer + ZmodemHeaderLimit];
    ZmodemFrameFilter frames;
    while (MonotonicMillis() < giveUp) {
        WaitSet set;
        const int line = set.Watch(lineFd, POLLIN);
        set.timeoutMillis = TrailingQuietMillis;
        set.kind = WaitKind::SignalsLater;  // acted on once the line is the door's again
        if (Wait(set) <= 0 || !(set.Ready(line) & POLLIN)) return;
        const ssize_t got = read(lineFd, buffer, sizeof buffer);
        if (got <= 0) return;
        if (DropZmodemHeaders(frames, buffer, std::size_t(got), scanned, false).sessionEnd) SayOverAndOut(lineFd);
    }
}

[[noreturn]] void ExecSz(const std::string& sz, const std::string& file, int inFd, int outFd) {
    dup2(inFd, STDIN_FILENO);
    dup2(outFd, STDOUT_FILENO);
    // sz reports its progress on stderr; the node's screen is the door's.
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDERR_FILENO);
    for (int fd = 3; fd < 256; ++fd) close(fd);
    signal(SIGPIPE, SIG_DFL);
    signal(SIGXFSZ, SIG_DFL);
    execl(sz.c_str(), "sz", "--", file.c_str(), static_cast<char*>(nullptr));
    _exit(127);
}

constexpr int CancelWaitMillis = 1000;

void SendZmodemCancel(int lineFd) {
    std::string_view left = ZmodemCancel;
    // The line is blocking while sz has it: wait for room first, so a line
    // held by flow control cannot hold up the door here.
    while (!left.empty()) {
        WaitSet set;
        const int line = set.Watch(lineFd, POLLOUT);
        set.timeoutMillis = CancelWaitMillis;
        set.kind = WaitKind::SignalsLater;  // acted on by the caller, after the cancel
        if (Wait(set) <= 0 || !(set.Ready(line) & POLLOUT)) return;
        const ssize_t n = write(lineFd, left.data(), left.size());
        if (n <= 0) return;
        left.remove_prefix(std::size_t(n));
    }
}

// Esc at the local keyboard: the sysop gives up on the transfer.
bool SysopAborts() {
    while (LocalKeyPressed())
        if (LocalReadByte() == EscKey) return true;
    return false;
}

}  // namespace

std::string BarFileFault(const std::string& path) {
    std::string why = WhyNotReadableFile(path);
    if (why.empty()) return why;
    // The reason first: a long path is what the bar cuts.
    if (why[0] >= 'a' && why[0] <= 'z') why[0] = char(why[0] - 'a' + 'A');
    return why + ": " + path;
}

namespace {

std::optional<std::string> SzAlong(std::string_view dirs) {
    while (!dirs.empty()) {
        const std::size_t colon = dirs.find(':');
        std::string dir(dirs.substr(0, colon));
        dirs = colon == std::string_view::npos ? std::string_view{} : dirs.substr(colon + 1);
        if (dir.empty()) continue;
        const std::string candidate = dir + "/sz";
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

std::string SystemDefaultPath() {
    const std::size_t size = confstr(_CS_PATH, nullptr, 0);
    if (size == 0) return "/bin:/usr/bin";
    std::string path(size, '\0');
    confstr(_CS_PATH, path.data(), size);
    path.resize(size - 1);
    return path;
}

}  // namespace

SzSearch FindSzProgram() {
    const char* path = std::getenv("PATH");
    SzSearch search;
    search.lookedIn = path ? (*path ? "PATH=" + std::string(path) : "PATH (empty)") : "PATH (unset)";
    search.program = SzAlong(path ? path : "");
    if (search.program) return search;
    const std::string fallback = SystemDefaultPath();
    search.lookedIn += ", then " + fallback;
    search.program = SzAlong(fallback);
    return search;
}

namespace {

// Through the line layer: sz on one end of a socket pair, the door on the
// other.
int RelaySz(const std::string& sz, const std::string& file) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return -1;
    const pid_t child = fork();
    if (child < 0) {
        close(pair[0]);
        close(pair[1]);
        return -1;
    }
    if (child == 0) ExecSz(sz, file, pair[1], pair[1]);
    close(pair[1]);
    const int result = RelaySzThroughLine(child, pair[0]);
    close(pair[0]);
    return result;
}

// The receiver's trailing bytes, read through the line layer (which still
// answers a telnet client's commands) until it has been quiet a while.
void DiscardTrailingLineInput() {
    const int64_t giveUp = MonotonicMillis() + TrailingLimitMillis;
    while (MonotonicMillis() < giveUp && !ComHungUp(ComPort)) {
        ComFlushIn(ComPort);
        WaitSet set;
        ComWatch(ComPort, set, ComOutputPending(ComPort));
        set.timeoutMillis = TrailingQuietMillis;
        set.kind = WaitKind::SignalsLater;
        if (Wait(set) <= 0) return;
        ComPushOut(ComPort);
    }
}

}  // namespace

int RunSz(const std::string& sz, const std::string& file, int inFd, int outFd) {
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) ExecSz(sz, file, inFd, outFd);
    int status = 0;
    while (true) {
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) break;
        if (done < 0) return -1;
        // A signal wakes this wait but is acted on here, once sz is stopped:
        // the program must not end with sz holding the line.
        WaitSet set;
        set.Watch(LocalKeyboardFd(), POLLIN);
        set.Watch(SignalWakeFd(), POLLIN);
        set.timeoutMillis = PollMillis;
        set.kind = WaitKind::SignalsLater;
        Wait(set);
        // sz does not see a carrier that drops on a line with CLOCAL set:
        // the watchdog looks on every pass, as in every other wait.
        const bool carrierLost = CarrierLost();
        if (PendingSignal() != 0 || SysopAborts() || carrierLost) {
            kill(child, SIGTERM);
            waitpid(child, &status, 0);
            SendZmodemCancel(outFd);
            ServicePendingSignal();
            if (carrierLost) StopForLostCarrier();
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

// sz gets the line's own descriptors, blocking as it expects; the flags
// and settings are put back afterwards.
int HandOverLine(const std::string& sz, const std::string& file) {
    const int in = ComFd(ComPort), out = ComOutFd(ComPort);
    termios saved {};
    const bool haveTermios = ComIsTerminal(ComPort) && tcgetattr(in, &saved) == 0;
    const int inFlags = fcntl(in, F_GETFL), outFlags = fcntl(out, F_GETFL);
    if (inFlags >= 0) fcntl(in, F_SETFL, inFlags & ~O_NONBLOCK);
    if (outFlags >= 0 && out != in) fcntl(out, F_SETFL, outFlags & ~O_NONBLOCK);
    const int result = RunSz(sz, file, in, out);
    // The door's own flags first (non-blocking): a held line must not hold
    // up the closing words.
    if (inFlags >= 0) fcntl(in, F_SETFL, inFlags);
    if (outFlags >= 0 && out != in) fcntl(out, F_SETFL, outFlags);
    if (result == 0) SayOverAndOut(out);
    DiscardTrailingInput(in);
    if (haveTermios) {
        tcsetattr(in, TCSANOW, &saved);
        tcflush(in, TCIFLUSH);
    }
    return result;
}

}  // namespace

void SendFileToCaller() {
    if (Session.LocalMode || ComPort == nullptr) {
        BarNotice("No caller on the line: nothing to send");
        return;
    }
    const SzSearch search = FindSzProgram();
    if (!search.program) {
        BarNotice("sz not found (install lrzsz); looked in " + search.lookedIn);
        return;
    }
    const std::string& sz = *search.program;
    std::string file;
    if (!BarPrompt("Send file: ", file, FileNameLimit) || file.empty()) {
        RedrawBar();
        return;
    }
    if (const std::string fault = BarFileFault(file); !fault.empty()) {
        BarNotice(fault);
        return;
    }

    const DoorScreenCopy door = SaveDoorScreen();
    BarNotice("Sending " + file + " by Zmodem (Esc stops)...");
    LocalFlush();
    ComDrainOut(ComPort, DrainTicks);

    int result = -1;
    if (ComSpeaksTelnet(ComPort)) {
        result = RelaySz(sz, file);
        ComDrainOut(ComPort, DrainTicks);
        DiscardTrailingLineInput();
    } else {
        result = HandOverLine(sz, file);
    }
    ForgetRemoteBytes();  // the decoder's half character and keys too, not only the driver's bytes
    WatchForZmodemHeaders(HeaderWatchMillis);

    RestoreDoorScreen(door, true);
    RedrawBar();
    if (result == 0)
        BarNotice("Sent " + file);
    else if (result < 0)
        BarNotice("Transfer stopped: " + file);
    else
        BarNotice("Transfer failed (sz exit " + std::to_string(result) + "): " + file);
}
