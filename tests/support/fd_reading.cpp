/*
 * Drains a non-blocking descriptor in reads of up to 4096 bytes, retrying after EINTR; only EAGAIN
 * leaves it open for later.
 */
#include "tests/support/fd_reading.h"

#include <unistd.h>

#include <cerrno>

bool ReadWaiting(int fd, std::string& into) {
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            into.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && errno == EAGAIN;
    }
}
