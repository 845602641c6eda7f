// Runs build/tollnote (or a test program) the way the BBS does: arguments,
// environment, and the node's terminal as a pipe (a plain log) or a pty.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct DoorOptions {
    std::vector<std::string> args;                       // argv[1..]
    std::map<std::string, std::optional<std::string>> env;  // nullopt removes a variable
    std::string program = TOLLNOTE_BINARY;
    std::string workingDir;                              // empty: inherit
    std::string stdinBytes;                              // fed to stdin (a pipe) and closed
    std::vector<std::string> preload;                    // LD_PRELOAD entries (libfaketime)
    // Descriptors handed to the program: {its number, the test's descriptor},
    // as a BBS hands over a caller's socket. 0, 1 or 2 replace stdio.
    std::vector<std::pair<int, int>> passFds;
    int runAsUid = -1;  // >= 0 (tests run as root): user and group of the door, no supplementary groups
};

class DoorProcess {
public:
    explicit DoorProcess(const DoorOptions& options);
    ~DoorProcess();  // kills a process still running
    DoorProcess(const DoorProcess&) = delete;
    DoorProcess& operator=(const DoorProcess&) = delete;

    int pid() const { return pid_; }
    void Signal(int signo);
    // Exit code, or 128 + signal number; nullopt when it is still running.
    std::optional<int> Wait(int timeoutMillis = 10000);
    bool Running();
    // The node console's output (stdout and stderr) collected so far.
    const std::string& LocalOutput();

private:
    void Collect(int waitMillis);
    int pid_ = -1;
    int outFd_ = -1;
    std::optional<int> status_;
    std::string output_;
};

// Convenience: run to the end and return (exit code, local output).
struct DoorResult {
    int exitCode = -1;
    std::string localOutput;
};
DoorResult RunDoor(const DoorOptions& options, int timeoutMillis = 10000);
