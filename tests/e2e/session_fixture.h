// A BBS tree in a temporary directory as drive C:, with PCEXPRESS=C:\PCE,
// and the helpers the session's end-to-end tests share.
#pragma once

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "platform/files/record_file.h"
#include "tests/support/caller_line.h"
#include "tests/support/door_process.h"
#include "tests/support/temp_dir.h"
#include "tools/bbs_files/bbs_tree.h"

namespace session_e2e {

inline const std::string ProbeProgram = std::string(TOLLNOTE_BUILD_DIR) + "/tests/session_wait_probe";
inline const std::string FakeTimeLibrary = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

struct SessionBbs {
    TempDir temp;
    BbsTree tree{temp.path() + "/PCE"};
    DropRecord drop = SampleDropRecord();

    // Node 1 with both files and a remote caller on COM1.
    void WriteNode(char node = '1', const std::vector<uint8_t>& tail = {}) {
        tree.WriteNodeConfig(node, *SampleNodeConfig());
        tree.WriteDropFile(node, drop, tail);
    }
    std::string DropPath(char node = '1') const { return tree.Path(std::string("PCEDOOR.DA") + node); }
    std::vector<uint8_t> DropBytes(char node = '1') const { return tree.ReadFile(std::string("PCEDOOR.DA") + node); }

    // The options a BBS would start the door with. COM1 points nowhere
    // unless a caller line is given, so an unexpected remote start shows.
    DoorOptions Options(std::vector<std::string> args, const CallerLine* line = nullptr) const {
        DoorOptions o;
        o.args = std::move(args);
        o.env["PCEXPRESS"] = "C:\\PCE";
        o.env["TOLLNOTE_DRIVE_C"] = temp.path();
        o.env["TOLLNOTE_COM1"] = line ? line->slavePath() : temp.path() + "/no-such-port";
        o.env["TERM"] = "dumb";
        return o;
    }
};

// The drop file's minutes-left field.
inline int16_t TimeLeftOf(const std::vector<uint8_t>& bytes) {
    if (bytes.size() < 1319) return INT16_MIN;
    return int16_t(uint16_t(bytes[1317] | (bytes[1318] << 8)));
}

// Bytes equal except the two of TimeLeft.
inline std::vector<uint8_t> WithoutTimeLeft(std::vector<uint8_t> bytes) {
    if (bytes.size() >= 1319) bytes[1317] = bytes[1318] = 0;
    return bytes;
}

inline bool WaitForOutput(DoorProcess& door, const std::string& needle, int timeoutMillis = 15000) {
    const auto start = std::chrono::steady_clock::now();
    while (door.LocalOutput().find(needle) == std::string::npos) {
        if (!door.Running()) return door.LocalOutput().find(needle) != std::string::npos;
        if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(timeoutMillis)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A wall clock the test sets: libfaketime reads the time from a file on
// every call; the monotonic clock stays real so waits keep their length.
struct SetClock {
    std::string file;
    explicit SetClock(const std::string& dir) : file(dir + "/faketime") {}
    void Set(const std::string& timestamp) const { std::ofstream(file) << timestamp << "\n"; }
    void Apply(DoorOptions& o) const {
        o.preload.push_back(FakeTimeLibrary);
        o.env["FAKETIME_TIMESTAMP_FILE"] = file;
        o.env["FAKETIME_NO_CACHE"] = "1";
        o.env["FAKETIME_DONT_FAKE_MONOTONIC"] = "1";
        // A sanitizer build wants its runtime first; the preload comes first.
        const char* asan = std::getenv("ASAN_OPTIONS");
        o.env["ASAN_OPTIONS"] = std::string(asan && *asan ? std::string(asan) + ":" : "") +
                                "verify_asan_link_order=0";
    }
};

// An open-file-description lock on a whole file, as another node's program
// holding the file deny-write would take it.
class HeldLock {
public:
    explicit HeldLock(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_CLOEXEC)) {
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        // Every record of the file, as a door's sharing lock covers them;
        // a door's lock on its node lies past them.
        lock.l_len = off_t(SharingLockBytes);
        held_ = fd_ >= 0 && fcntl(fd_, F_OFD_SETLK, &lock) == 0;
    }
    ~HeldLock() { Release(); }
    bool held() const { return held_; }
    void Release() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
        held_ = false;
    }

private:
    int fd_ = -1;
    bool held_ = false;
};

// A test with a BBS tree, a wall clock standing at 10:00 and a caller on
// COM1; Options() starts the real program or the wait probe on it.
class SessionRun : public ::testing::Test {
protected:
    void SetUp() override { clock.Set("2024-03-04 10:00:00"); }
    DoorOptions Options(std::vector<std::string> args, const std::string& program = TOLLNOTE_BINARY,
                        bool remote = true) {
        DoorOptions o = bbs.Options(std::move(args), remote ? &line : nullptr);
        o.program = program;
        clock.Apply(o);
        return o;
    }
    SessionBbs bbs;
    SetClock clock{bbs.temp.path()};
    CallerLine line;
};

inline termios LineSettings(const CallerLine& line) {
    termios t{};
    tcgetattr(line.masterFd(), &t);  // a pty master reports its slave's settings
    return t;
}

}  // namespace session_e2e
