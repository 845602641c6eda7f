// One owned file descriptor, closed exactly once: when its owner goes, when
// another takes its place, or by Close, which reports what close(2) said.
#pragma once

#include <unistd.h>

#include <utility>

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { Reset(); }

    int get() const { return fd_; }
    bool IsOpen() const { return fd_ >= 0; }
    // The descriptor is the caller's from now on.
    int Release() { return std::exchange(fd_, -1); }
    void Reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    // 0, or -1 with errno: a failed close can report a write the kernel
    // could not complete. Closed either way.
    int Close() { return IsOpen() ? ::close(Release()) : 0; }

private:
    int fd_ = -1;
};
