// A mistyped long option never starts a session: on a remote node whose
// caller waits on COM1, each typo ends the program with code 2 and one
// line naming it and the long option meant, and strace shows that neither
// the caller's port nor any file of the BBS was opened, while every file
// of the tree is byte for byte, mode and time as it was.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "tests/e2e/setup_fixture.h"

using namespace setup_test;

namespace {

// Every entry under the tree: its mode, size, modification time and bytes.
std::map<std::string, std::string> Snapshot(const std::string& root) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        struct stat st {};
        lstat(entry.path().c_str(), &st);
        std::ostringstream state;
        state << std::oct << st.st_mode << std::dec << " " << st.st_size << " " << st.st_mtim.tv_sec << "."
              << st.st_mtim.tv_nsec;
        if (entry.is_regular_file()) {
            std::ifstream in(entry.path(), std::ios::binary);
            state << " " << std::string(std::istreambuf_iterator<char>(in), {});
        }
        entries[entry.path().string()] = state.str();
    }
    return entries;
}

// The traced calls that name a path under the tree or the caller's port.
std::vector<std::string> CallsOn(const std::string& log, const std::vector<std::string>& paths) {
    std::vector<std::string> hits;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);)
        for (const std::string& path : paths)
            if (line.find(path) != std::string::npos) hits.push_back(line);
    return hits;
}

struct Traced {
    DoorRun run;
    std::vector<std::string> callsOnNode;
};

Traced RunTraced(SetupNode& node, std::vector<std::string> args) {
    TempDir traceDir;
    const std::string log = traceDir.path() + "/trace";
    DoorOptions o = node.options;
    o.args = std::move(args);
    Traced t;
    t.run = RunDoorOn(node, UnderStrace(o, {"-f", "-qq", "-o", log, "-e", "trace=%file"}));
    t.callsOnNode = CallsOn(log, {node.root(), node.line.slavePath()});
    return t;
}

TEST(LongOptions, ATypoEndsTheRunBeforeAnythingIsOpened) {
    SetupNode node;
    // The run log would be a file changed too.
    node.options.env["TOLLNOTE_LOG"] = node.root() + "/tollnote.log";
    const std::string help = "? (tollnote --help lists the options and switches)\n";
    const struct {
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {{"--Check", "-N1"}, "tollnote: unknown option --Check; did you mean --check" + help},
        {{"--chek", "-N1"}, "tollnote: unknown option --chek; did you mean --check" + help},
        {{"-N1", "--verison"}, "tollnote: unknown option --verison; did you mean --version" + help},
        {{"--hlep"}, "tollnote: unknown option --hlep; did you mean --help" + help},
        {{"--check-N1"}, "tollnote: unknown option --check-N1; did you mean --check" + help},
        {{"--VERSION"}, "tollnote: unknown option --VERSION; did you mean --version" + help},
        {{"-N1", "--"}, "tollnote: unknown option --; did you mean --help" + help},
        // A long option and a typo: the typo still ends it first.
        {{"--check", "--N1"}, "tollnote: unknown option --N1; did you mean the switch -N1, or --help" + help},
        {{"-N1", "--K250000"},
         "tollnote: unknown option --K250000; did you mean the switch -K250000, or --help" + help},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const auto before = Snapshot(node.root());
        const Traced t = RunTraced(node, c.args);
        EXPECT_EQ(t.run.exitCode, 2);
        EXPECT_EQ(t.run.local, c.line);
        EXPECT_FALSE(t.run.subjectAsked);
        EXPECT_EQ(t.callsOnNode, std::vector<std::string>{}) << "the port or a BBS file was touched";
        EXPECT_EQ(Snapshot(node.root()), before);
    }
}

TEST(LongOptions, TheTraceSeesTheOpensOfARealStart) {
    // The same trace of a correct command line shows the port and the node
    // files, so the empty traces above mean what they say.
    SetupNode node;
    const Traced t = RunTraced(node, {"-N1", "-K250000"});
    EXPECT_EQ(t.run.exitCode, 0) << t.run.local;
    EXPECT_TRUE(t.run.subjectAsked);
    std::string calls;
    for (const auto& line : t.callsOnNode) calls += line + "\n";
    EXPECT_NE(calls.find(node.line.slavePath()), std::string::npos) << calls;
    EXPECT_NE(calls.find(node.Host("PCEDOOR.DA1")), std::string::npos) << calls;
}

}  // namespace
