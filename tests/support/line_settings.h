#pragma once

#include <gtest/gtest.h>
#include <termios.h>

// Everything the serial driver puts back on the line at close, HUPCL aside
// (it follows the sysop's hang-up, not what the BBS left).
inline void ExpectSameExceptHupcl(const termios& before, const termios& after) {
    EXPECT_EQ(before.c_iflag, after.c_iflag);
    EXPECT_EQ(before.c_oflag, after.c_oflag);
    EXPECT_EQ(before.c_lflag, after.c_lflag);
    EXPECT_EQ(before.c_cflag & ~tcflag_t(HUPCL), after.c_cflag & ~tcflag_t(HUPCL));
    EXPECT_EQ(cfgetispeed(&before), cfgetispeed(&after));
    EXPECT_EQ(cfgetospeed(&before), cfgetospeed(&after));
    for (int i = 0; i < NCCS; ++i) EXPECT_EQ(before.c_cc[i], after.c_cc[i]) << "c_cc[" << i << "]";
}
