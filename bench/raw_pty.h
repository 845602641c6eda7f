// A pty in raw mode for the benchmarks that write into it: the pair, its
// slave's path, and a reader that takes back what was written.
#pragma once

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstddef>
#include <string>

// Opens a pty pair in raw mode, with CLOCAL too when `local`; the slave's
// path in `path`. False (and nothing opened) when there is none to open.
inline bool OpenRawPty(int& master, int& slave, std::string& path, bool local = false) {
    char name[128] = {};
    termios raw{};
    cfmakeraw(&raw);
    if (local) raw.c_cflag |= CLOCAL;
    if (openpty(&master, &slave, name, &raw, nullptr) != 0) return false;
    path = name;
    return true;
}

// The pair, closed with it.
struct Pty {
    int master = -1, slave = -1;
    std::string path;
    Pty() { OpenRawPty(master, slave, path); }
    ~Pty() {
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
};

// Reads `fd` until `expected` bytes have arrived, or 5 s pass without
// any; returns them counted.
inline std::size_t ReadAll(int fd, std::size_t expected) {
    std::size_t got = 0;
    char buf[65536];
    while (got < expected) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0) break;
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got += std::size_t(n);
    }
    return got;
}
