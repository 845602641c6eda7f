#include "tests/support/caller_line.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "tests/support/fd_reading.h"

namespace {

void SetCloseOnExec(int fd) {
    int flags = fcntl(fd, F_GETFD);
    if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

void SetNonBlocking(int fd) {
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

int MillisSince(std::chrono::steady_clock::time_point start) {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - start)
                                .count());
}

}  // namespace

CallerLine::CallerLine() {
    int master = -1, slave = -1;
    char name[128] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        std::perror("openpty");
        std::abort();
    }
    // Neither end may leak into the door: a master it inherited would keep
    // carrier up after Hangup().
    SetCloseOnExec(master);
    SetCloseOnExec(slave);
    SetNonBlocking(master);

    // A line as a BBS leaves it: 19200 bps, 8 data bits, cooked mode with
    // echo, HUPCL set. The door must keep the speed and format and switch
    // the rest to raw; tests read the settings back through the master.
    termios tio{};
    tcgetattr(slave, &tio);
    cfsetispeed(&tio, B19200);
    cfsetospeed(&tio, B19200);
    tio.c_cflag = (tio.c_cflag & ~CSIZE) | CS8 | CREAD | HUPCL;
    tio.c_cflag &= ~(PARENB | CSTOPB | CLOCAL | CRTSCTS);
    tio.c_lflag |= ICANON | ECHO | ISIG;
    tio.c_oflag |= OPOST;
    tcsetattr(slave, TCSANOW, &tio);

    master_ = master;
    slaveKeep_ = slave;
    slavePath_ = name;
}

CallerLine::~CallerLine() { Hangup(); }

void CallerLine::Send(std::string_view bytes) {
    auto start = std::chrono::steady_clock::now();
    while (!bytes.empty() && master_ >= 0) {
        ssize_t n = write(master_, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return;
        if (MillisSince(start) > 10000) return;  // the door stopped reading
        // While waiting for room, keep reading, so that a door that echoes
        // cannot deadlock against us.
        ReadSome(20);
    }
}

void CallerLine::ReadSome(int waitMillis) {
    if (master_ < 0) return;
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, waitMillis) <= 0) return;
    (void)ReadWaiting(master_, received_);  // at its end once every slave is closed
}

const std::string& CallerLine::TakeAtMost(std::size_t most) {
    char buf[4096];
    while (master_ >= 0 && most > 0) {
        const ssize_t n = read(master_, buf, std::min(most, sizeof buf));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        received_.append(buf, std::size_t(n));
        most -= std::size_t(n);
    }
    return received_;
}

const std::string& CallerLine::Received() {
    ReadSome(0);
    return received_;
}

bool CallerLine::WaitFor(std::string_view needle, int timeoutMillis, std::size_t from) {
    auto start = std::chrono::steady_clock::now();
    for (;;) {
        ReadSome(0);
        if (received_.size() >= from && received_.find(needle, from) != std::string::npos) return true;
        int left = timeoutMillis - MillisSince(start);
        if (left <= 0 || master_ < 0) return false;
        ReadSome(left < 50 ? left : 50);
    }
}

bool CallerLine::WaitForBytes(std::size_t count, int timeoutMillis) {
    auto start = std::chrono::steady_clock::now();
    for (;;) {
        ReadSome(0);
        if (received_.size() >= count) return true;
        int left = timeoutMillis - MillisSince(start);
        if (left <= 0 || master_ < 0) return false;
        ReadSome(left < 50 ? left : 50);
    }
}

void CallerLine::Drain(int quietMillis, int timeoutMillis) {
    auto start = std::chrono::steady_clock::now();
    auto lastData = start;
    std::size_t seen = received_.size();
    while (master_ >= 0 && MillisSince(start) < timeoutMillis) {
        ReadSome(20);
        if (received_.size() != seen) {
            seen = received_.size();
            lastData = std::chrono::steady_clock::now();
        } else if (MillisSince(lastData) >= quietMillis) {
            return;
        }
    }
}

void CallerLine::Hangup() {
    if (master_ >= 0) {
        ReadSome(0);
        close(master_);
        master_ = -1;
    }
    if (slaveKeep_ >= 0) {
        close(slaveKeep_);
        slaveKeep_ = -1;
    }
}
