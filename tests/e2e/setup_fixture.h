// A node as a BBS sets it up, for the tests of set-up faults, the preflight
// check and the run log: C:\PCE on drive C: (a temporary directory), node 1
// with a remote caller on COM1 (a pty), conference 1 in C:\PCE\CONF1\ with
// an empty message base. Tests break one thing and run the real door.
#pragma once

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/session_fixture.h"
#include "tests/support/caller_line.h"
#include "tests/support/door_process.h"
#include "tests/support/other_user.h"
#include "tests/support/temp_dir.h"
#include "tools/bbs_files/bbs_tree.h"

namespace setup_test {

struct SetupNode {
    TempDir temp;
    BbsTree tree;
    DropRecord drop = SampleDropRecord();
    CallerLine line;
    DoorOptions options;
    std::unique_ptr<session_e2e::HeldLock> held;  // a file another program holds during the run

    // The home directory's name under drive C: ("PCE" is C:\PCE).
    explicit SetupNode(const std::string& home = "PCE") : tree(temp.path() + "/" + home) {
        tree.WriteNodeConfig('1', *SampleNodeConfig());
        tree.WriteConferences({"C:\\PCE\\CONF1\\"});
        tree.CreateMessageBase("CONF1");
        WriteDrop();
        options.args = {"-N1", "-K250000"};
        options.env["PCEXPRESS"] = "C:\\PCE";
        options.env["TOLLNOTE_DRIVE_C"] = temp.path();
        options.env["TOLLNOTE_COM1"] = line.slavePath();
        options.env["TOLLNOTE_LOG"] = std::nullopt;
        options.env["TERM"] = "dumb";
    }
    void WriteDrop() { tree.WriteDropFile('1', drop); }
    const std::string& root() const { return temp.path(); }   // drive C:
    std::string Host(const std::string& relative) const { return tree.Path(relative); }

    // The door runs as another user: every directory and file open to it,
    // the caller's line too. A test then takes away what it means to.
    void RunAsNobody() {
        namespace fs = std::filesystem;
        options.runAsUid = Nobody;
        chmod(root().c_str(), 0755);
        for (const auto& entry : fs::recursive_directory_iterator(root()))
            chmod(entry.path().c_str(), entry.is_directory() ? 0777 : 0666);
        chmod(line.slavePath().c_str(), 0666);
    }
};

struct DoorRun {
    int exitCode = -1;
    std::string local;         // the node's screen as a plain log
    bool subjectAsked = false; // the caller was asked for a subject
};

// Runs the door until it ends; when it asks the caller for a subject, the
// caller answers with an empty one (an abort), so every run ends by itself.
inline DoorRun RunDoorOn(SetupNode& node, DoorOptions options, int timeoutMillis = 30000) {
    DoorProcess door(options);
    DoorRun run;
    const auto start = std::chrono::steady_clock::now();
    while (door.Running() && std::chrono::steady_clock::now() - start < std::chrono::milliseconds(timeoutMillis)) {
        if (!run.subjectAsked && node.line.open() && node.line.Received().find("Subject") != std::string::npos) {
            run.subjectAsked = true;
            node.line.Send("\r");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const auto code = door.Wait(5000);
    run.exitCode = code ? *code : -1;
    run.local = door.LocalOutput();
    return run;
}

inline DoorRun RunDoorOn(SetupNode& node) { return RunDoorOn(node, node.options); }

// The preflight with the node's environment and switches.
inline DoorResult RunCheck(const SetupNode& node, std::vector<std::string> args = {}) {
    DoorOptions o = node.options;
    o.args = {"--check"};
    for (const auto& a : args.empty() ? node.options.args : args) o.args.push_back(a);
    return RunDoor(o, 30000);
}

// The door under strace: LeakSanitizer cannot work under ptrace, so a
// sanitizer build leaves the leak check out there.
inline DoorOptions UnderStrace(DoorOptions o, std::vector<std::string> straceArgs) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    o.env["ASAN_OPTIONS"] = std::string(asan && *asan ? std::string(asan) + ":" : "") + "detect_leaks=0";
    std::vector<std::string> args = std::move(straceArgs);
    args.push_back(o.program);
    args.insert(args.end(), o.args.begin(), o.args.end());
    o.program = "/usr/bin/strace";
    o.args = std::move(args);
    return o;
}

// Each text found in the output, each after the one before it.
inline void ExpectInOrder(const std::string& output, const std::vector<std::string>& texts) {
    std::size_t at = 0;
    for (const auto& text : texts) {
        const auto found = output.find(text, at);
        EXPECT_NE(found, std::string::npos) << "missing (in this order): " << text << "\n--- output:\n" << output;
        if (found == std::string::npos) return;
        at = found + text.size();
    }
}

}  // namespace setup_test
