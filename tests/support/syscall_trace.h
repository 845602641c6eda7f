// Running a program under strace, the way a fault on a node is reproduced:
// a log of chosen system calls with the file each one works on, and faults
// injected at the n-th call of a kind (a kill on entry, a failure with an
// errno, a delay).
#pragma once

#include <string>
#include <vector>

#include "tests/support/door_process.h"

inline const std::string StraceProgram = "/usr/bin/strace";

// The calls a save and a drop-file write are made of.
inline const std::string FileCalls = "pwrite64,pread64,fdatasync,ftruncate,close";

struct TracedCall {
    std::string syscall;
    std::string file;    // basename of the file its first argument names ("" for none)
    std::string result;  // what strace shows after " = "
    std::string line;    // the whole line of the log
};

struct Injection {
    std::string syscall;
    int when = 0;        // the n-th call of this kind, counted from the start; 0: every call
    std::string action;  // "signal=SIGKILL", "error=ENOSPC", "delay_enter=150000"
};

// The options wrapped so that strace runs the program, logging `traced` to
// `log` (empty: no log) with the first `shownBytes` of each buffer, and
// injecting the faults. Sanitizers keep working; only the leak check,
// which cannot run under a tracer, is off.
DoorOptions UnderStrace(const DoorOptions& options, const std::vector<Injection>& faults, const std::string& log,
                        const std::string& traced = FileCalls, int shownBytes = 0);

std::vector<TracedCall> ReadTrace(const std::string& log);

// The number strace's when= gives the occurrence-th call of `syscall` on
// `file`: its place among all calls of that kind. 0 when there is none.
int WhenOf(const std::vector<TracedCall>& calls, const std::string& syscall, const std::string& file,
           int occurrence);

// How many calls of `syscall` on `file` the log holds.
int CountOf(const std::vector<TracedCall>& calls, const std::string& syscall, const std::string& file);
