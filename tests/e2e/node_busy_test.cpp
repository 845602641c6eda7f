// One door per node, as the front ends that start a door for every
// connection meet it: two doors started on one node at once (the callers
// on ptys as sshd gives them, on sockets as inetd gives them, or on the
// node's one serial line); the first door killed; the node wrapper that
// gives each connection a free node, behind a real inetd; and a socat
// listener that starts a door on one node for every connection.
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "tests/e2e/door_fixture.h"
#include "tests/e2e/socket_fixture.h"
#include "tests/support/stalled_file_server.h"
#include "tests/support/syscall_trace.h"

using namespace door_test;
using namespace socket_test;

namespace {

constexpr int32_t Price = 250000;
const int32_t Credit = SampleDropRecord().UploadBytes.get();
const std::vector<std::string> Lines = {"First line", "Second line", "Third line"};

std::string BusyLine(char node) { return std::string("Node ") + node + " is busy. Please call again later."; }

using Snapshot = std::map<std::string, std::vector<uint8_t>>;

// Every file of the tree, byte for byte.
Snapshot TakeSnapshot(const std::string& root) {
    Snapshot files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        files[entry.path().string()] = {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    return files;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int Count(const std::string& text, const std::string& needle) {
    int n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

bool WaitUntil(const std::function<bool()>& done, int timeoutMillis) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMillis);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A BBS whose nodes 1..last each have their configuration and a drop file.
class NodesBbs : public DoorBbs {
public:
    explicit NodesBbs(char last = '1') {
        for (char node = '2'; node <= last; ++node) {
            tree().WriteNodeConfig(node, *SampleNodeConfig());
            WriteDrop(node, SampleDropRecord());
        }
        log_ = tree().root() + "/../run.log";
    }
    const std::string& log() const { return log_; }
    std::string LogText() const { return ReadText(log_); }
    DoorOptions Door(std::vector<std::string> args = {"-N1", "-K250000"}) const {
        DoorOptions o = Options(std::move(args), nullptr);
        o.env["TOLLNOTE_LOG"] = log_;
        return o;
    }
    int Messages() {
        std::string error;
        const auto base = ReadMessageBase(tree().Path("CONF1"), error);
        return base ? int(base->headers.size()) : -1;
    }
    // A free loopback port for a listener the test starts.
    static int FreePort() {
        LoopbackListener probe;
        return probe.port();
    }

private:
    std::string log_;
};

// How the caller's line reaches the door.
enum class Line {
    StdioPty,      // an ssh login: standard I/O on the caller's own pty
    StdioSocket,   // inetd: the connection as standard input, output and error
    SharedDevice,  // the node's one serial line, which the drop file names
};

// One caller and the door started for it.
class Caller {
public:
    Caller(Line kind, NodesBbs& bbs, LoopbackListener& listener, CallerLine* device) : options_(bbs.Door()) {
        switch (kind) {
        case Line::StdioPty:
            own_ = std::make_unique<CallerLine>();
            line_ = own_.get();
            handed_ = open(line_->slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
            options_.env["TOLLNOTE_COM1"] = "stdio";
            options_.passFds = {{0, handed_}, {1, handed_}};
            break;
        case Line::StdioSocket:
            client_ = std::make_unique<ClientOnPty>(
                std::vector<std::string>{"/usr/bin/socat", "-,raw,echo=0", "TCP:127.0.0.1:" + std::to_string(listener.port())});
            line_ = &client_->line();
            handed_ = listener.Accept();
            options_.env["TOLLNOTE_COM1"] = "stdio";
            options_.passFds = {{0, handed_}, {1, handed_}, {2, handed_}};
            break;
        case Line::SharedDevice:
            line_ = device;
            options_.env["TOLLNOTE_COM1"] = device->slavePath();
            break;
        }
    }
    ~Caller() {
        if (handed_ >= 0) close(handed_);
    }
    bool ready() const { return line_ != nullptr && (options_.passFds.empty() || handed_ >= 0); }
    void Start() {
        door_ = std::make_unique<DoorProcess>(options_);
        // The door has its copy; the caller's side closes when it ends.
        if (handed_ >= 0) close(handed_);
        handed_ = -1;
    }
    CallerLine& line() { return *line_; }
    DoorProcess& door() { return *door_; }
    DoorOptions& options() { return options_; }

private:
    DoorOptions options_;
    std::unique_ptr<CallerLine> own_;
    std::unique_ptr<ClientOnPty> client_;
    CallerLine* line_ = nullptr;
    int handed_ = -1;
    std::unique_ptr<DoorProcess> door_;
};

struct TwoDoorsRow {
    const char* name;
    Line line;
    bool callerReadsBusyLine;  // only on a line the second door was handed
    bool sysopTextOnStderr;    // not when standard error is the caller's socket
};

std::ostream& operator<<(std::ostream& os, const TwoDoorsRow& r) { return os << r.name; }

class TwoDoors : public ::testing::TestWithParam<TwoDoorsRow> {};

TEST_P(TwoDoors, OneRunsTheOtherEndsWith84AndChangesNothing) {
    const TwoDoorsRow& row = GetParam();
    NodesBbs bbs;
    LoopbackListener listener;
    CallerLine device;
    const Snapshot before = TakeSnapshot(bbs.tree().root());
    Caller a(row.line, bbs, listener, &device), b(row.line, bbs, listener, &device);
    ASSERT_TRUE(a.ready() && b.ready());
    a.Start();
    b.Start();

    ASSERT_TRUE(WaitUntil([&] { return !a.door().Running() || !b.door().Running(); }, 15000));
    Caller& loser = a.door().Running() ? b : a;
    Caller& winner = &loser == &a ? b : a;
    EXPECT_EQ(loser.door().Wait(), 84) << loser.door().LocalOutput();
    EXPECT_TRUE(winner.door().Running());
    EXPECT_TRUE(TakeSnapshot(bbs.tree().root()) == before) << "the busy door changed a file";

    const std::string local = loser.door().LocalOutput();
    if (row.sysopTextOnStderr) {
        EXPECT_NE(local.find("Node 1 is busy: another door runs on it and holds its drop file " +
                             bbs.tree().Path("PCEDOOR.DA1")),
                  std::string::npos)
            << local;
        // The holder is found through /proc: the winner's own process.
        EXPECT_NE(local.find("held by process " + std::to_string(winner.door().pid()) + " ("), std::string::npos)
            << local;
    } else {
        EXPECT_EQ(local, "");
    }
    const std::string log = bbs.LogText();
    EXPECT_EQ(Count(log, "outcome=busy"), 1) << log;
    EXPECT_NE(log.find("node=1 caller=\"\" conference=- cost=- outcome=busy exit=84"), std::string::npos) << log;

    // The winner's caller posts, then the node is free for a third start.
    ASSERT_TRUE(PostMessage(winner.line(), "Hello all", Lines));
    EXPECT_EQ(winner.door().Wait(20000), 0) << winner.door().LocalOutput();
    if (row.callerReadsBusyLine) {
        EXPECT_TRUE(loser.line().WaitFor(BusyLine('1'))) << loser.line().Received();
    } else {
        // One line for both: only the winner's dialogue ever reached it.
        winner.line().Drain();
        EXPECT_EQ(winner.line().Received(), TypicalRunCallerBytes());
    }

    CallerLine thirdDevice;
    Caller c(row.line, bbs, listener, &thirdDevice);
    ASSERT_TRUE(c.ready());
    c.Start();
    ASSERT_TRUE(PostMessage(c.line(), "Again", {"One more"})) << c.door().LocalOutput();
    EXPECT_EQ(c.door().Wait(20000), 0) << c.door().LocalOutput();
    EXPECT_EQ(bbs.Messages(), 2);
    EXPECT_EQ(bbs.ReadDrop().UploadBytes.get(), Credit - 2 * Price) << "every post charged once";
}

INSTANTIATE_TEST_SUITE_P(
    NodeBusy, TwoDoors,
    ::testing::Values(TwoDoorsRow{"SshPtys", Line::StdioPty, true, true},
                      TwoDoorsRow{"InetdSockets", Line::StdioSocket, true, false},
                      TwoDoorsRow{"OneSerialLine", Line::SharedDevice, false, true}),
    [](const ::testing::TestParamInfo<TwoDoorsRow>& r) { return std::string(r.param.name); });

// A door killed outright leaves the node free: the kernel drops its lock.
TEST(NodeBusy, FirstDoorKilledLeavesTheNodeFree) {
    NodesBbs bbs;
    LoopbackListener listener;
    Caller first(Line::StdioSocket, bbs, listener, nullptr);
    ASSERT_TRUE(first.ready());
    first.Start();
    ASSERT_TRUE(first.line().WaitFor(SubjectPrompt(), 15000)) << first.door().LocalOutput();
    const Snapshot before = TakeSnapshot(bbs.tree().root());
    first.door().Signal(SIGKILL);
    EXPECT_EQ(first.door().Wait(), 128 + SIGKILL);
    EXPECT_TRUE(TakeSnapshot(bbs.tree().root()) == before);

    Caller second(Line::StdioSocket, bbs, listener, nullptr);
    ASSERT_TRUE(second.ready());
    second.Start();
    ASSERT_TRUE(PostMessage(second.line(), "Hello all", Lines)) << second.door().LocalOutput();
    EXPECT_EQ(second.door().Wait(20000), 0) << second.door().LocalOutput();
    EXPECT_EQ(bbs.ReadDrop().UploadBytes.get(), Credit - Price);
}

// The busy door under strace: the node's serial line is never opened, and
// nothing of the BBS's is opened for writing but the drop file it tried
// to lock, which it never writes, truncates or locks for its records.
TEST(NodeBusy, BusyDoorOpensNoPortAndWritesNoBbsFile) {
    NodesBbs bbs;
    LoopbackListener listener;
    CallerLine device;
    Caller first(Line::SharedDevice, bbs, listener, &device);
    first.Start();
    ASSERT_TRUE(device.WaitFor(SubjectPrompt(), 15000)) << first.door().LocalOutput();

    DoorOptions second = bbs.Door();
    second.env["TOLLNOTE_COM1"] = device.slavePath();
    const std::string log = bbs.tree().root() + "/../busy-trace.log";
    DoorProcess traced(UnderStrace(second, {}, log, "openat,open,write,pwrite64,ftruncate,fcntl,ioctl", 64));
    EXPECT_EQ(traced.Wait(15000), 84) << traced.LocalOutput();
    const std::string trace = ReadText(log);
    ASSERT_NE(trace.find("PCEDOOR.DA1"), std::string::npos) << trace;
    ASSERT_NE(trace.find("F_OFD_SETLK"), std::string::npos) << trace;
    EXPECT_EQ(trace.find(device.slavePath()), std::string::npos) << "the busy door opened the node's line";
    EXPECT_EQ(trace.find("EXPRESS.CF1"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("CONFER.CFG"), std::string::npos) << trace;
    for (const TracedCall& call : ReadTrace(log)) {
        if (call.syscall == "write" || call.syscall == "pwrite64" || call.syscall == "ftruncate") {
            EXPECT_EQ(call.line.find(bbs.tree().root()), std::string::npos) << call.line;
        }
        // Its only lock is the try for the node's byte, which failed.
        if (call.syscall == "fcntl" && call.line.find("F_OFD_SETLK") != std::string::npos) {
            EXPECT_NE(call.line.find("l_start=1099511627776, l_len=1"), std::string::npos) << call.line;
            EXPECT_NE(call.line.find("EAGAIN"), std::string::npos) << call.line;
        }
    }
    device.Send("\r");
    EXPECT_EQ(first.door().Wait(15000), 0);
}

// --check looks at the node's lock without taking it: a busy node warns.
TEST(NodeBusy, CheckWarnsOfABusyNode) {
    NodesBbs bbs;
    LoopbackListener listener;
    DoorOptions check = bbs.Door({"--check", "-N1"});
    check.env["TOLLNOTE_COM1"] = "stdio";
    DoorResult free = RunDoor(check);
    EXPECT_NE(free.localOutput.find("ok    node 1: free"), std::string::npos) << free.localOutput;

    Caller door(Line::StdioSocket, bbs, listener, nullptr);
    ASSERT_TRUE(door.ready());
    door.Start();
    ASSERT_TRUE(door.line().WaitFor(SubjectPrompt(), 15000));
    const DoorResult busy = RunDoor(check);
    EXPECT_EQ(busy.exitCode, 0) << busy.localOutput;
    EXPECT_NE(busy.localOutput.find("WARN  node 1: busy: a door runs on it now (process " +
                                    std::to_string(door.door().pid()) + " ("),
              std::string::npos)
        << busy.localOutput;
    door.line().Send("\r");  // a blank subject ends the run
    EXPECT_EQ(door.door().Wait(15000), 0);
}

// Naming the holder of a busy node must not wait on another file system:
// a process elsewhere on the machine holds a file open on a file server
// that has stopped answering, and both the sysop's --check and a second
// door on the node still answer, naming the door that holds it.
struct StalledServerRow {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    const char* says;  // followed by the holder's process number
};

std::ostream& operator<<(std::ostream& os, const StalledServerRow& r) { return os << r.name; }

class BusyNodeBesideAStalledServer : public ::testing::TestWithParam<StalledServerRow> {};

TEST_P(BusyNodeBesideAStalledServer, AnswersAndNamesTheHolder) {
    const StalledServerRow& row = GetParam();
    NodesBbs bbs;
    StalledFileServer server;
    if (!server.Start(bbs.tree().root() + "/..")) GTEST_SKIP() << server.why();
    CallerLine device;
    DoorOptions first = bbs.Door();
    first.env["TOLLNOTE_COM1"] = device.slavePath();
    DoorProcess door(first);
    ASSERT_TRUE(device.WaitFor(SubjectPrompt(), 15000)) << door.LocalOutput();
    server.StopAnswering();

    DoorOptions looker = bbs.Door(row.args);
    looker.env["TOLLNOTE_COM1"] = device.slavePath();
    // A door that waited on the stopped server would wait for ever.
    const DoorResult result = RunDoor(looker, 60000);
    EXPECT_EQ(result.exitCode, row.exitCode) << result.localOutput;
    EXPECT_NE(result.localOutput.find(row.says + std::to_string(door.pid()) + " ("), std::string::npos)
        << result.localOutput;
    device.Send("\r");
    EXPECT_EQ(door.Wait(15000), 0) << door.LocalOutput();
}

INSTANTIATE_TEST_SUITE_P(
    NodeBusy, BusyNodeBesideAStalledServer,
    ::testing::Values(StalledServerRow{"Check", {"--check", "-N1"}, 0, "WARN  node 1: busy: a door runs on it now (process "},
                      StalledServerRow{"SecondDoor", {"-N1", "-K250000"}, 84, "held by process "}),
    [](const ::testing::TestParamInfo<StalledServerRow>& r) { return std::string(r.param.name); });

// The node wrapper, on sockets as inetd hands them over.
DoorOptions Wrapper(const NodesBbs& bbs, char first, char last, int socket) {
    DoorOptions o = bbs.Door({std::string(1, first), std::string(1, last), "-K250000"});
    o.program = std::string(TOLLNOTE_SOURCE_DIR) + "/tools/tollnote-freenode";
    o.env["TOLLNOTE_DOOR"] = TOLLNOTE_BINARY;
    o.env["TOLLNOTE_COM1"] = "stdio";
    o.passFds = {{0, socket}, {1, socket}, {2, socket}};
    return o;
}

TEST(NodeWrapper, PicksNodeTwoWhenNodeOneIsBusy) {
    NodesBbs bbs('2');
    LoopbackListener listener;
    Caller first(Line::StdioSocket, bbs, listener, nullptr);
    ASSERT_TRUE(first.ready());
    first.Start();
    ASSERT_TRUE(first.line().WaitFor(SubjectPrompt(), 15000));

    ClientOnPty second({"/usr/bin/socat", "-,raw,echo=0", "TCP:127.0.0.1:" + std::to_string(listener.port())});
    const int connection = listener.Accept();
    ASSERT_GE(connection, 0);
    DoorProcess wrapped(Wrapper(bbs, '1', '2', connection));
    close(connection);
    ASSERT_TRUE(PostMessage(second.line(), "Hello all", Lines)) << second.line().Received();
    EXPECT_EQ(wrapped.Wait(20000), 0);
    EXPECT_EQ(bbs.ReadDrop('2').UploadBytes.get(), Credit - Price);
    EXPECT_EQ(bbs.ReadDrop('1').UploadBytes.get(), Credit);
    EXPECT_NE(bbs.LogText().find("node=2 caller=\"Test Caller\" conference=1 cost=250000 outcome=posted"),
              std::string::npos)
        << bbs.LogText();

    // With every node of its range busy, the caller reads the busy line.
    ClientOnPty third({"/usr/bin/socat", "-,raw,echo=0", "TCP:127.0.0.1:" + std::to_string(listener.port())});
    const int again = listener.Accept();
    ASSERT_GE(again, 0);
    DoorProcess refused(Wrapper(bbs, '1', '1', again));
    close(again);
    EXPECT_EQ(refused.Wait(), 84);
    EXPECT_TRUE(third.line().WaitFor(BusyLine('1'))) << third.line().Received();

    first.line().Send("\r");
    EXPECT_EQ(first.door().Wait(15000), 0);
    EXPECT_EQ(bbs.ReadDrop('1').UploadBytes.get(), Credit);
}

// A descriptor handed over as the node's that is not its drop file is
// left alone: the door takes the node itself and says so.
TEST(NodeWrapper, AForeignDescriptorIsNotTakenForTheNode) {
    NodesBbs bbs;
    LoopbackListener listener;
    Caller caller(Line::StdioSocket, bbs, listener, nullptr);
    ASSERT_TRUE(caller.ready());
    const int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
    caller.options().env["TOLLNOTE_NODE_FD"] = "9";
    caller.options().passFds.push_back({9, devnull});
    caller.Start();
    close(devnull);
    ASSERT_TRUE(caller.line().WaitFor(SubjectPrompt(), 15000)) << caller.door().LocalOutput();
    caller.line().Send("\r");
    EXPECT_EQ(caller.door().Wait(15000), 0);
    EXPECT_NE(bbs.LogText().find("TOLLNOTE_NODE_FD\\x3d9: not the drop file"), std::string::npos) << bbs.LogText();
}

// A node without a drop file has nothing to lock and is passed over.
TEST(NodeWrapper, PassesOverANodeWithoutDropFile) {
    NodesBbs bbs('3');
    std::filesystem::remove(bbs.tree().Path("PCEDOOR.DA2"));
    LoopbackListener listener;
    ClientOnPty caller({"/usr/bin/socat", "-,raw,echo=0", "TCP:127.0.0.1:" + std::to_string(listener.port())});
    const int connection = listener.Accept();
    ASSERT_GE(connection, 0);
    DoorProcess wrapped(Wrapper(bbs, '2', '3', connection));
    close(connection);
    ASSERT_TRUE(caller.line().WaitFor(SubjectPrompt(), 15000)) << caller.line().Received();
    caller.line().Send("\r");
    EXPECT_EQ(wrapped.Wait(15000), 0);
    EXPECT_NE(bbs.LogText().find("node=3 caller=\"Test Caller\""), std::string::npos) << bbs.LogText();
}

// A script for a front end that launders the environment and splits its
// command line at blanks: every path quoted inside it.
std::string WriteScript(const std::string& dir, const std::string& name, const DoorOptions& door,
                        const std::string& command) {
    auto quoted = [](const std::string& text) { return "'" + text + "'"; };
    std::string body = "#!/bin/sh\n";
    for (const auto& [key, value] : door.env)
        if (value) body += "export " + key + "=" + quoted(*value) + "\n";
    body += "exec " + command + "\n";
    const std::string path = dir + "/" + name;
    std::ofstream(path) << body;
    chmod(path.c_str(), 0755);
    return path;
}

std::string Joined(const std::vector<std::string>& args) {
    std::string out;
    for (const auto& a : args) out += " '" + a + "'";
    return out;
}

// Whether something listens on the loopback port: read from the kernel's
// table, since a probing connection would start a door of its own.
bool Listening(int port) {
    char local[32];
    std::snprintf(local, sizeof local, "0100007F:%04X", unsigned(port));
    std::ifstream table("/proc/net/tcp");
    for (std::string line; std::getline(table, line);)
        if (line.find(local) != std::string::npos && line.find(" 0A ") != std::string::npos) return true;
    return false;
}

bool WaitForListener(int port) { return WaitUntil([&] { return Listening(port); }, 10000); }

// openbsd-inetd started privately on a loopback port, with one service
// that runs the node wrapper for nodes 1..4: four callers at once get four
// nodes, and each node is charged once.
TEST(NodeWrapper, FourInetdConnectionsGetFourNodes) {
    ASSERT_EQ(access("/usr/sbin/inetd", X_OK), 0) << "openbsd-inetd is needed: tools/install-deps --test";
    NodesBbs bbs('4');
    TempDir work;
    ASSERT_EQ(work.path().find_first_of(" \t"), std::string::npos) << "inetd.conf fields cannot hold blanks";
    DoorOptions door = bbs.Door({});
    door.env["TOLLNOTE_DOOR"] = TOLLNOTE_BINARY;
    door.env["TOLLNOTE_COM1"] = "stdio";
    if (const char* asan = std::getenv("ASAN_OPTIONS")) door.env["ASAN_OPTIONS"] = asan;
    const std::string script = WriteScript(
        work.path(), "node-wrapper", door,
        "'" + std::string(TOLLNOTE_SOURCE_DIR) + "/tools/tollnote-freenode'" + Joined({"1", "4", "-K250000"}));
    const int port = NodesBbs::FreePort();
    const passwd* user = getpwuid(geteuid());
    ASSERT_NE(user, nullptr);
    const std::string conf = work.path() + "/inetd.conf";
    std::ofstream(conf) << "127.0.0.1:" << port << " stream tcp nowait " << user->pw_name << " " << script
                        << " node-wrapper\n";
    DoorOptions inetd;
    inetd.program = "/usr/sbin/inetd";
    inetd.args = {"-i", conf};
    DoorProcess daemon(inetd);
    ASSERT_TRUE(WaitForListener(port)) << daemon.LocalOutput();

    std::vector<std::unique_ptr<ClientOnPty>> callers;
    for (int i = 0; i < 4; ++i)
        callers.push_back(std::make_unique<ClientOnPty>(
            std::vector<std::string>{"/usr/bin/socat", "-,raw,echo=0", "TCP:127.0.0.1:" + std::to_string(port)}));
    // All four doors run at once before anyone posts.
    for (auto& c : callers) ASSERT_TRUE(c->line().WaitFor(SubjectPrompt(), 20000)) << c->line().Received();
    for (auto& c : callers) ASSERT_TRUE(PostMessage(c->line(), "Hello all", Lines));
    for (auto& c : callers) EXPECT_TRUE(c->line().WaitFor("Saved! Credits taken.", 20000));
    ASSERT_TRUE(WaitUntil([&] { return Count(bbs.LogText(), "outcome=") == 4; }, 20000)) << bbs.LogText();
    for (auto& c : callers) EXPECT_TRUE(c->process().Wait(10000).has_value());
    daemon.Signal(SIGTERM);
    EXPECT_TRUE(daemon.Wait().has_value());

    const std::string log = bbs.LogText();
    for (char node = '1'; node <= '4'; ++node) {
        EXPECT_EQ(Count(log, std::string("node=") + node + " caller=\"Test Caller\" conference=1 cost=250000 outcome=posted"), 1)
            << log;
        EXPECT_EQ(bbs.ReadDrop(node).UploadBytes.get(), Credit - Price) << "node " << node;
    }
    EXPECT_EQ(bbs.Messages(), 4);
}

// socat's listener with fork starts a door on node 1 for every connection:
// of ten callers at once one posts and nine read the busy line, and the
// one post is charged.
TEST(NodeBusy, TenConnectionsToOneNodeThroughSocatFork) {
    NodesBbs bbs;
    TempDir work;
    DoorOptions door = bbs.Door({});
    door.env["TOLLNOTE_COM1"] = "stdio";
    if (const char* asan = std::getenv("ASAN_OPTIONS")) door.env["ASAN_OPTIONS"] = asan;
    const std::string script =
        WriteScript(work.path(), "door", door, "'" + std::string(TOLLNOTE_BINARY) + "'" + Joined({"-N1", "-K250000"}));
    const int port = NodesBbs::FreePort();
    DoorOptions listener;
    listener.program = "/usr/bin/socat";
    listener.args = {"TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork", "EXEC:" + script};
    listener.workingDir = work.path();
    DoorProcess socat(listener);
    ASSERT_TRUE(WaitForListener(port)) << socat.LocalOutput();

    std::vector<std::unique_ptr<ClientOnPty>> callers;
    for (int i = 0; i < 10; ++i)
        callers.push_back(std::make_unique<ClientOnPty>(
            std::vector<std::string>{"/usr/bin/socat", "-,raw,echo=0", "TCP:127.0.0.1:" + std::to_string(port)}));
    std::vector<ClientOnPty*> running, busy;
    ASSERT_TRUE(WaitUntil(
        [&] {
            running.clear();
            busy.clear();
            for (auto& c : callers) {
                if (c->line().WaitFor(BusyLine('1'), 0)) busy.push_back(c.get());
                else if (c->line().WaitFor(SubjectPrompt(), 0)) running.push_back(c.get());
            }
            return running.size() + busy.size() == callers.size();
        },
        30000));
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(busy.size(), 9u);
    ASSERT_TRUE(PostMessage(running[0]->line(), "Hello all", Lines));
    EXPECT_TRUE(running[0]->line().WaitFor("Saved! Credits taken.", 20000));
    ASSERT_TRUE(WaitUntil([&] { return Count(bbs.LogText(), "outcome=") == 10; }, 20000)) << bbs.LogText();
    for (auto& c : callers) EXPECT_TRUE(c->process().Wait(10000).has_value());
    socat.Signal(SIGTERM);
    EXPECT_TRUE(socat.Wait().has_value());

    const std::string log = bbs.LogText();
    EXPECT_EQ(Count(log, "outcome=posted"), 1) << log;
    EXPECT_EQ(Count(log, "outcome=busy exit=84"), 9) << log;
    EXPECT_EQ(bbs.Messages(), 1);
    EXPECT_EQ(bbs.ReadDrop().UploadBytes.get(), Credit - Price);
}

}  // namespace
