/*
 * Serves a tiny FUSE file system with one empty file, whose answers can be halted at will. Start
 * forks two processes that share /dev/fuse: one answers requests, the other mounts the file system
 * in its own mount namespace and holds the file open. The holder reports through a pipe, and Start
 * returns true just when it reads "y". StopAnswering then freezes the first process, so a request
 * that needs an answer waits. The destructor kills and reaps both.
 */
#include "tests/support/stalled_file_server.h"

#include <fcntl.h>
#include <linux/fuse.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Any number but FUSE_ROOT_ID, which is 1, would do; lookup, attributes and replies must agree on
// it.
constexpr uint64_t FileNode = 2;

// Requests are read whole; the kernel wants room for its largest write.
alignas(8) char request[FUSE_MIN_READ_BUFFER + 65536];

fuse_attr AttrOf(uint64_t node) {
    // The size stays 0, so the file reads as empty.
    fuse_attr attr{};
    attr.ino = node;
    attr.mode = node == FUSE_ROOT_ID ? (S_IFDIR | 0755) : (S_IFREG | 0644);
    attr.nlink = node == FUSE_ROOT_ID ? 2 : 1;
    attr.blksize = 4096;
    return attr;
}

void Reply(int dev, uint64_t unique, int error, const void* body, size_t size) {
    fuse_out_header out{};
    // An error reply is the header alone, with the errno negated as the protocol wants.
    out.len = uint32_t(sizeof out + (error ? 0 : size));
    out.error = -error;
    out.unique = unique;
    // Header and body leave in one write, because the kernel takes each write as one whole reply.
    // A body must fit in 256 bytes.
    char buffer[sizeof out + 256];
    std::memcpy(buffer, &out, sizeof out);
    if (!error && size) std::memcpy(buffer + sizeof out, body, size);
    (void)!write(dev, buffer, out.len);
}

// Answers until the connection ends. Runs in a child forked from a
// threaded test program: system calls only, no allocation.
[[noreturn]] void Serve(int dev) {
    for (;;) {
        const ssize_t got = read(dev, request, sizeof request);
        // EINTR and EAGAIN are passing states, and ENOENT means the request was withdrawn before
        // it was read.
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == ENOENT)) continue;
        // Read before the holder has mounted it: not connected yet.
        if (got < 0 && errno == EPERM) {
            usleep(1000);
            continue;
        }
        // Other failures, such as ENODEV after the unmount, end the process. _exit skips the exit
        // handlers and static destructors inherited from the test program.
        if (got < ssize_t(sizeof(fuse_in_header))) _exit(0);
        fuse_in_header in;
        std::memcpy(&in, request, sizeof in);
        // For a lookup this is the name, ended by a NUL.
        const char* arg = request + sizeof in;
        switch (in.opcode) {
        case FUSE_INIT: {
            fuse_init_in asked;
            std::memcpy(&asked, arg, sizeof asked);
            fuse_init_out init{};
            init.major = FUSE_KERNEL_VERSION;
            init.minor = FUSE_KERNEL_MINOR_VERSION;
            init.max_readahead = asked.max_readahead;
            // Keeps the largest write far below the size of the request buffer.
            init.max_write = 4096;
            Reply(dev, in.unique, 0, &init, sizeof init);
            break;
        }
        case FUSE_LOOKUP: {
            if (in.nodeid != FUSE_ROOT_ID || std::strcmp(arg, "file") != 0) {
                Reply(dev, in.unique, ENOENT, nullptr, 0);
                break;
            }
            // The zeroed validity times keep the kernel from caching the name, so a later path
            // lookup asks again.
            fuse_entry_out entry{};
            entry.nodeid = FileNode;
            entry.attr = AttrOf(FileNode);
            Reply(dev, in.unique, 0, &entry, sizeof entry);
            break;
        }
        case FUSE_GETATTR: {
            fuse_attr_out attr{};  // valid for no time: every stat asks
            attr.attr = AttrOf(in.nodeid);
            Reply(dev, in.unique, 0, &attr, sizeof attr);
            break;
        }
        case FUSE_OPEN: {
            fuse_open_out open{};
            Reply(dev, in.unique, 0, &open, sizeof open);
            break;
        }
        case FUSE_FLUSH:
        case FUSE_RELEASE: Reply(dev, in.unique, 0, nullptr, 0); break;
        case FUSE_FORGET:
        case FUSE_BATCH_FORGET:
        case FUSE_INTERRUPT: break;  // never answered
        // ENOSYS tells the kernel that the operation is not supported.
        default: Reply(dev, in.unique, ENOSYS, nullptr, 0); break;
        }
    }
}

// In a mount namespace of its own: mounts, opens the file, says so on
// `ready` and waits to be killed.
[[noreturn]] void Hold(int dev, const char* point, const char* file, int ready) {
    char options[128];
    // rootmode is octal, 40000 being a directory. Without allow_other, users other than the
    // mounting one would be refused.
    std::snprintf(options, sizeof options, "fd=%d,rootmode=40000,user_id=0,group_id=0,allow_other", dev);
    const char* step = "unshare";
    bool done = unshare(CLONE_NEWNS) == 0;
    // Without this a shared root would pass the new mount on to the namespace the test runs in.
    if (done) step = "private /", done = mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    if (done) step = "mount", done = mount("stalled", point, "fuse.stalled", MS_NOSUID | MS_NODEV, options) == 0;
    close(dev);
    // The open needs answers from the server process. Its descriptor is not stored, but stays open
    // as long as this process lives.
    if (done) step = "open", done = open(file, O_RDONLY) >= 0;
    // "y", or the step that failed and its error.
    char said[96];
    const int size = done ? std::snprintf(said, sizeof said, "y")
                          : std::snprintf(said, sizeof said, "%s: %s", step, std::strerror(errno));
    (void)!write(ready, said, size_t(size));
    // Ending here would close the file and give up this process's hold on the namespace.
    for (;;) pause();
}

void KillAndReap(pid_t& pid) {
    // A negative PID would make kill signal a whole group or more. Setting -1 below makes a second
    // call harmless, as when the destructor follows a failed Start.
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

}  // namespace

bool StalledFileServer::Start(const std::string& mountDir) {
    if (geteuid() != 0) {
        why_ = "a FUSE mount of the test's own needs root";
        return false;
    }
    const std::string point = mountDir + "/stalled";
    const std::string file = point + "/file";
    // A directory that already exists is used as it is.
    if (mkdir(point.c_str(), 0755) != 0 && errno != EEXIST) {
        why_ = "mkdir " + point + ": " + std::strerror(errno);
        return false;
    }
    const int dev = open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (dev < 0) {
        why_ = std::string("/dev/fuse: ") + std::strerror(errno);
        return false;
    }
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
        close(dev);
        why_ = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    // The server is forked before the holder, whose open waits for its answers.
    server_ = fork();
    if (server_ == 0) Serve(dev);
    holder_ = fork();
    if (holder_ == 0) Hold(dev, point.c_str(), file.c_str(), ready[1]);
    close(dev);
    close(ready[1]);
    // The zeroed buffer and the one byte held back keep the text ended by a NUL, be it "y" or a
    // failed step such as "mount: Operation not permitted".
    char said[96] = {};
    const ssize_t got = read(ready[0], said, sizeof said - 1);
    close(ready[0]);
    if (server_ < 0 || holder_ < 0 || got <= 0 || std::string(said) != "y") {
        why_ = "a FUSE file system on " + point + ": " + (got > 0 ? said : "no answer from the holder");
        KillAndReap(server_);
        KillAndReap(holder_);
        return false;
    }
    return true;
}

void StalledFileServer::StopAnswering() {
    // Stopped, not killed: the device stays open, so requests hang. Killing the process would
    // close it and make them fail.
    if (server_ > 0) kill(server_, SIGSTOP);
}

StalledFileServer::~StalledFileServer() {
    // SIGKILL also ends a process that SIGSTOP has stopped, so no SIGCONT is needed first.
    KillAndReap(server_);
    KillAndReap(holder_);
}
