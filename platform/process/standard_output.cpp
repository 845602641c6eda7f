#include "platform/process/standard_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

bool CloseStandardOutput(std::string& error) {
    // ferror first: a failed write earlier leaves the stream's error flag
    // even when the final flush has nothing left to write.
    errno = 0;
    const bool earlier = std::ferror(stdout) != 0;
    const int earlierErrno = errno;
    const bool nothingBuffered = std::fflush(stdout) == 0;
    const int flushErrno = errno;
    // Closing the descriptor is where a network file system reports the
    // write it had deferred.
    const int closed = std::fclose(stdout);
    const int closeErrno = errno;
    if (!earlier && nothingBuffered && (closed == 0 || closeErrno == EBADF)) return true;
    const int reason = !nothingBuffered ? flushErrno : closed != 0 ? closeErrno : earlierErrno;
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
