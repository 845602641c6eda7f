#include "platform/process/standard_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

bool CloseStandardOutput(std::string& error) {
    // A write that failed earlier leaves the stream's error flag even when
    // the final flush has nothing left to write (its reason is gone then).
    const bool failedEarlier = std::ferror(stdout) != 0;
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    const int flushErrno = errno;
    // Closing the descriptor is where a network file system reports the
    // write it had deferred. Called last: stdout is closed afterwards.
    errno = 0;
    const bool closed = std::fclose(stdout) == 0;
    const int closeErrno = errno;
    if (!failedEarlier && flushed && (closed || closeErrno == EBADF)) return true;
    const int reason = !flushed ? flushErrno : !closed ? closeErrno : 0;
    error = reason != 0 ? std::strerror(reason) : "the output was not written in full";
    return false;
}

int StandardOutputExitCode(std::string_view program, int code) {
    std::string error;
    if (CloseStandardOutput(error)) return code;
    const std::string line = std::string(program) + ": write error: " + error + "\n";
    (void)!write(STDERR_FILENO, line.data(), line.size());
    return 1;
}
