#include "session/node_claim.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/files/dos_path.h"
#include "platform/files/node_lock.h"
#include "platform/process/clock.h"
#include "platform/process/program_exit.h"
#include "platform/serial/serial_port.h"
#include "session/command_line.h"
#include "session/node_files.h"
#include "session/run_log.h"
#include "session/session_start.h"
#include "session/session_state.h"

namespace {

struct ClaimState {
    NodeClaim claim;
    bool releaseInstalled = false;
    std::string adoptNote;  // why TOLLNOTE_NODE_FD was not taken over
};
ClaimState claimed;

// How long the busy line may take to leave, and how long a socket is read
// afterwards so that the caller's unread keys do not reset the connection
// before the line has arrived.
constexpr int CallerWriteMillis = 2000;
constexpr int CallerLingerMillis = 1000;

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool SameFile(int a, int b) {
    struct stat sa {}, sb {};
    return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && SameFile(sa, sb);
}

// The wrapper's descriptor, when it is this drop file open for reading and
// writing; the variable goes, so nothing started later takes it for its own.
UniqueFd AdoptInherited(const std::string& hostPath) {
    const char* value = std::getenv(NodeFdVariable);
    if (!value || !*value) return UniqueFd{};
    const std::string setting = std::string(NodeFdVariable) + "=" + value;
    unsetenv(NodeFdVariable);
    char* end = nullptr;
    const long number = std::strtol(value, &end, 10);
    struct stat inherited {}, named {};
    std::string why;
    if (*end != '\0' || number < 3 || number > 1023)
        why = "not a descriptor number";
    else if (fstat(int(number), &inherited) != 0)
        why = std::string("not open (") + std::strerror(errno) + ")";
    else if (stat(hostPath.c_str(), &named) != 0 || !SameFile(inherited, named))
        why = "not the drop file " + hostPath;
    else if ((fcntl(int(number), F_GETFL) & O_ACCMODE) != O_RDWR)
        why = "not open for reading and writing";
    if (!why.empty()) {
        claimed.adoptNote = setting + ": " + why + "; the door opened the drop file itself";
        return UniqueFd{};
    }
    (void)fcntl(int(number), F_SETFD, FD_CLOEXEC);  // never handed on to sz
    return UniqueFd(int(number));
}

// Writes the whole text within the time left, never blocking past it.
void WriteWithin(int fd, std::string_view text, int64_t deadline) {
    while (!text.empty()) {
        const int64_t left = deadline - MonotonicMillis();
        if (left <= 0) return;
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, int(left)) <= 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL))) return;
        const ssize_t n = write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(std::size_t(n));
    }
}

// After the line, a socket is closed for writing and read until the
// caller's side closes too (or a second passes): closing with unread
// input would reset the connection and could lose the line.
void FinishSocket(int in, int out) {
    struct stat st {};
    if (fstat(out, &st) != 0 || !S_ISSOCK(st.st_mode)) return;
    (void)shutdown(out, SHUT_WR);
    const int64_t deadline = MonotonicMillis() + CallerLingerMillis;
    char scratch[512];
    for (;;) {
        const int64_t left = deadline - MonotonicMillis();
        if (left <= 0) return;
        pollfd p{in, POLLIN, 0};
        if (poll(&p, 1, int(left)) <= 0) return;
        const ssize_t n = read(in, scratch, sizeof scratch);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
    }
}

// The caller's line, when it is one this door was handed: standard I/O,
// or an inherited socket. A device belongs to the door that holds the
// node, and a terminal handed over as fd:N may be one too: neither is
// touched. in and out are -1 when there is no such line.
void CallerLineOf(const DropRecord& record, bool local, int& in, int& out) {
    in = out = -1;
    if (local || record.LocalFlag || record.PortNumber < 1 || record.PortNumber > 8) return;
    LineSetting line;
    if (!ComLineSetting(record.PortNumber - 1, line)) return;
    if (line.kind == LineKind::StandardIo) {
        in = STDIN_FILENO;
        out = STDOUT_FILENO;
        return;
    }
    struct stat st {};
    if (line.kind == LineKind::Descriptor && fstat(line.fd, &st) == 0 && S_ISSOCK(st.st_mode)) in = out = line.fd;
}

// The sysop's line on standard error, unless that is a terminal (the
// node's screen is the other door's) or the caller's line itself (inetd
// hands the socket over as 0, 1 and 2).
void TellStandardError(const std::string& text, int callerIn, int callerOut) {
    if (isatty(STDERR_FILENO)) return;
    if ((callerIn >= 0 && SameFile(STDERR_FILENO, callerIn)) || (callerOut >= 0 && SameFile(STDERR_FILENO, callerOut)))
        return;
    struct stat st {};
    if (fstat(STDERR_FILENO, &st) != 0) return;
    const std::string line = text + "\n";
    WriteWithin(STDERR_FILENO, line, MonotonicMillis() + CallerWriteMillis);
}

[[noreturn]] void EndOnBusyNode(int fd, const std::string& dosPath, char node, bool localSwitch,
                                const std::string& holders) {
    // The end takes at most a few seconds and must reach the run log: a
    // front end that ends the connection (socat's SIGTERM, a hang-up, a
    // closed socket) does not cut it short.
    sigset_t stops;
    sigemptyset(&stops);
    for (const int signo : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) sigaddset(&stops, signo);
    sigprocmask(SIG_BLOCK, &stops, nullptr);
    signal(SIGPIPE, SIG_IGN);
    // The record is only read, without a lock, for the caller's port: the
    // other door's write-back may be under way, and nothing is written.
    DropRecord record{};
    const bool read = pread(fd, &record, sizeof record, 0) == ssize_t(sizeof record);
    if (!read) record = DropRecord{};
    const std::string who = holders.empty()
                                ? "its process is not to be seen here: another user's, one on another machine "
                                  "that shares the tree, or one that has just ended"
                                : "held by " + holders;
    const std::string host = HostPath(dosPath).value_or(dosPath);
    const std::string text = std::string("Node ") + node + " is busy: another door runs on it and holds its drop file " +
                             host + " (" + who + "). This start ended with " + std::to_string(NodeBusyExitCode) +
                             " and changed nothing.";
    int in = -1, out = -1;
    if (read) CallerLineOf(record, localSwitch, in, out);

    Session.NodeNumber = node;
    Session.LocalMode = out < 0;
    RunLogStart();
    RunLogOutcome(RunOutcome::Busy, text);
    TellStandardError(text, in, out);
    if (out >= 0) {
        const std::string line = std::string("\r\nNode ") + node + " is busy. Please call again later.\r\n";
        WriteWithin(out, line, MonotonicMillis() + CallerWriteMillis);
        FinishSocket(in, out);
    }
    ProgramExit(NodeBusyExitCode);
}

bool PermissionRefused(int err) { return err == EACCES || err == EPERM || err == EROFS; }

void Claim(const std::string& dosPath, char node, bool localSwitch) {
    claimed.claim = NodeClaim{};
    claimed.claim.dosPath = dosPath;
    HeldDropFile().Close();
    const auto host = HostPath(dosPath);
    if (!host) {
        claimed.claim.state = NodeClaimState::NoDropFile;
        return;
    }
    UniqueFd fd = AdoptInherited(*host);
    if (!fd.IsOpen()) fd.Reset(open(host->c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.IsOpen()) {
        claimed.claim.state = NodeClaimState::NoDropFile;
        claimed.claim.err = errno;
        // A drop file this user may only read cannot be locked, but the
        // lock of a door that runs on the node can still be seen.
        if (PermissionRefused(claimed.claim.err)) {
            const UniqueFd reader(open(host->c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
            if (reader.IsOpen() && NodeLockHeldElsewhere(reader.get()))
                EndOnBusyNode(reader.get(), dosPath, node, localSwitch, NodeLockHolders(reader.get()));
        }
        return;
    }
    struct stat st {};
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        claimed.claim.state = NodeClaimState::NoDropFile;
        claimed.claim.err = EISDIR;
        return;
    }
    (void)fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    // A program that holds the whole file for a moment (the BBS writing
    // it) is waited for as the node files' opens wait; another door's lock
    // is not: that door keeps it for its whole run.
    for (int attempt = 1; attempt <= NodeFileAttempts; ++attempt) {
        int err = 0;
        switch (TakeNodeLock(fd.get(), err)) {
        case NodeLock::Taken:
            HeldDropFile().Hold(std::move(fd), sizeof(DropRecord));
            claimed.claim.state = NodeClaimState::Held;
            // Installed first, so it runs last: the node is free only once
            // everything else of the run is done.
            if (!claimed.releaseInstalled) InstallExitHandler(ReleaseNode);
            claimed.releaseInstalled = true;
            return;
        case NodeLock::Busy: {
            const std::string holders = NodeLockHolders(fd.get());
            // A holder that ended while it was looked for leaves the node
            // free: try again.
            if (holders.empty() && !NodeLockHeldElsewhere(fd.get())) break;
            EndOnBusyNode(fd.get(), dosPath, node, localSwitch, holders);
        }
        case NodeLock::Failed:
            claimed.claim.state = NodeClaimState::NoLock;
            claimed.claim.err = err;
            return;
        case NodeLock::Covered: break;
        }
        if (attempt < NodeFileAttempts) SleepMillis(NodeFileRetryMillis);
    }
    claimed.claim.state = NodeClaimState::Covered;
}

}  // namespace

void ClaimNodeBeforeStart() {
    const std::string home = HomeDirFromEnvironment();
    NodeSwitches found;
    if (home.empty() || !ReadNodeSwitches(found)) return;
    const std::string dir = found.dropDir.empty() ? home : found.dropDir;
    Claim(dir + "PCEDOOR.DA" + found.node, found.node, found.local);
}

void ClaimNode(const std::string& dosPath) {
    if (claimed.claim.state != NodeClaimState::NotTried && claimed.claim.dosPath == dosPath) return;
    NodeSwitches found;
    (void)ReadNodeSwitches(found);
    Claim(dosPath, Session.NodeNumber, found.local);
}

const NodeClaim& CurrentNodeClaim() { return claimed.claim; }

void ReleaseNode() {
    HeldDropFile().Close();
    claimed.claim = NodeClaim{};
    claimed.releaseInstalled = false;
}

std::string NodeClaimNote() { return claimed.adoptNote; }

void ResetNodeClaim() { claimed = ClaimState{}; }

namespace {

[[noreturn]] void HelperEnd(int code, const std::string& line) {
    const std::string text = line + "\n";
    if (write(code == 0 ? STDOUT_FILENO : STDERR_FILENO, text.data(), text.size()) < 0) code = 1;
    ProgramExit(code);
}

}  // namespace

void PrintDropFilePath() {
    const std::string home = HomeDirFromEnvironment();
    NodeSwitches found;
    if (home.empty()) HelperEnd(1, "tollnote --drop-file: PCEXPRESS is not set");
    if (!ReadNodeSwitches(found)) HelperEnd(1, "tollnote --drop-file: the switches name no node (-N0..-N9)");
    const std::string dos = (found.dropDir.empty() ? home : found.dropDir) + "PCEDOOR.DA" + found.node;
    const auto host = HostPath(dos);
    if (!host) HelperEnd(1, "tollnote --drop-file: " + dos + ": its drive is not mapped (TOLLNOTE_DRIVE_X)");
    HelperEnd(0, *host);
}

void TakeNodeOnDescriptor() {
    const char* value = std::getenv(NodeFdVariable);
    const std::string text = value ? value : "";
    char* end = nullptr;
    const long fd = std::strtol(text.c_str(), &end, 10);
    struct stat st {};
    if (text.empty() || *end != '\0' || fd < 0 || fstat(int(fd), &st) != 0 || !S_ISREG(st.st_mode))
        HelperEnd(1, "tollnote --take-node: " + std::string(NodeFdVariable) + "=" + text +
                         " is not a descriptor of an open drop file");
    int err = 0;
    switch (TakeNodeLock(int(fd), err)) {
    case NodeLock::Taken: ProgramExit(0);
    case NodeLock::Busy: ProgramExit(NodeBusyExitCode);
    case NodeLock::Covered: HelperEnd(1, "tollnote --take-node: another program holds the whole drop file");
    case NodeLock::Failed: break;
    }
    HelperEnd(1, std::string("tollnote --take-node: the lock was refused: ") + std::strerror(err));
}
