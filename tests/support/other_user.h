// Running a program as another user, as a BBS runs its doors: the user
// nobody (uid 65534), with no supplementary groups. What that user runs is
// copied where it can reach it (runnable_copy.h); DoorOptions::runAsUid
// does both.
#pragma once

#include <unistd.h>

#include <string>

inline constexpr int Nobody = 65534;

// Why a test cannot run a program as nobody here, in one line, or "" when
// it can (the tests run as root).
inline std::string WhyNotAsNobody() {
    if (geteuid() != 0)
        return "needs root to run the program as uid 65534 (running as uid " + std::to_string(geteuid()) + ")";
    return "";
}
