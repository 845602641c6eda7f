// A lock on the whole of a file, as another program (a second door, the
// BBS) takes it: an OFD lock, read or write, held until the descriptor
// returned is closed.
#pragma once

#include <fcntl.h>

#include <gtest/gtest.h>

#include <string>

inline int LockWholeFile(const std::string& path, short type) {
    const int fd = open(path.c_str(), type == F_RDLCK ? O_RDONLY : O_RDWR);
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    EXPECT_EQ(fcntl(fd, F_OFD_SETLK, &lock), 0) << path;
    return fd;
}
