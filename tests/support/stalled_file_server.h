// A file server that stops answering, as a FUSE file system whose server
// process is stopped: a process holds a file open on it, and every call
// that reaches the file system through that file (a stat of the holder's
// /proc/PID/fd link among them) then blocks until the server answers
// again. The file system speaks the kernel's FUSE protocol itself (no
// libfuse), gives one empty file, "file", and asks the kernel to cache
// no attribute, so every stat goes to the server.
//
// The mount lives in a mount namespace of the holder's own, so nothing of
// it is seen outside or outlives the holder. Both processes are the
// test's children; the destructor kills and reaps them by PID (the
// server first: that ends the connection and frees any call blocked on
// it). Needs root and /dev/fuse; why() says what was missing.
#pragma once

#include <sys/types.h>

#include <string>

class StalledFileServer {
public:
    StalledFileServer() = default;
    ~StalledFileServer();
    StalledFileServer(const StalledFileServer&) = delete;
    StalledFileServer& operator=(const StalledFileServer&) = delete;

    // Mounts the file system on a directory of its own under mountDir, and
    // starts the holder with "file" open. False with why() set.
    bool Start(const std::string& mountDir);
    // The server stops answering (SIGSTOP), as a file server that hangs.
    void StopAnswering();
    pid_t holder() const { return holder_; }
    const std::string& why() const { return why_; }

private:
    pid_t server_ = -1;
    pid_t holder_ = -1;
    std::string why_;
};
