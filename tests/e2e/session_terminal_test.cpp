// The node's terminal after a signal ends a started session: the program
// runs in a tmux pane as it would on the node, and the pane's terminal
// settings after the end must equal those before it.
#include <signal.h>
#include <unistd.h>

#include <sstream>

#include "tests/e2e/session_fixture.h"
#include "tests/support/tmux_pane.h"

namespace {

using namespace session_e2e;

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool WaitForFile(const std::string& path, int timeoutMillis = 20000) {
    const auto start = std::chrono::steady_clock::now();
    while (ReadText(path).empty()) {
        if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(timeoutMillis)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string Quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The settings of the pane's terminal, as stty reads them.
std::string TerminalSettings(TmuxPane& pane) { return ProgramOutput({"stty", "-g", "-F", pane.Format("#{pane_tty}")}); }

TEST(SessionTerminal, SignalsRestoreTheNodesTerminal) {
    const struct {
        int signo;
        int code;
    } cases[] = {{SIGTERM, 1}, {SIGHUP, 99}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signo);
        SessionBbs bbs;
        bbs.drop.LocalFlag = 1;
        bbs.WriteNode();
        const std::string d = bbs.temp.path();
        const DoorOptions o = bbs.Options({"-N1", "-T20", "-K500"});
        std::string script = "cd " + Quoted(d) + "\n";
        for (const auto& [name, value] : o.env)
            if (value && name != "TERM") script += "export " + name + "=" + Quoted(*value) + "\n";
        script += "stty -g > before\n"
                  "sh -c 'echo $$ > pid; exec \"$0\" \"$@\"' " + Quoted(ProbeProgram) + " -N1 -T20 -K500\n"
                  "echo $? > rc\n"
                  "stty -g > after\n"
                  "sleep 60\n";
        const std::string scriptPath = d + "/node.sh";
        std::ofstream(scriptPath) << script;
        TmuxPane pane({"sh", scriptPath});
        ASSERT_TRUE(pane.started());
        ASSERT_TRUE(WaitForFile(d + "/pid"));
        ASSERT_TRUE(pane.WaitForText("Session started.", 20000)) << pane.CaptureText();
        // The keyboard is raw while the session runs: the end has something to undo.
        const std::string during = TerminalSettings(pane);
        ASSERT_FALSE(during.empty());
        EXPECT_NE(during, ReadText(d + "/before"));
        const pid_t pid = pid_t(std::stol(ReadText(d + "/pid")));
        ASSERT_GT(pid, 1);
        kill(pid, c.signo);
        ASSERT_TRUE(WaitForFile(d + "/after")) << pane.CaptureText();
        EXPECT_EQ(std::stoi(ReadText(d + "/rc")), c.code);
        EXPECT_EQ(ReadText(d + "/after"), ReadText(d + "/before"));
        EXPECT_LE(TimeLeftOf(bbs.DropBytes()), 20);
        EXPECT_GE(TimeLeftOf(bbs.DropBytes()), 19);  // written back: at most one clock minute passed
    }
}

}  // namespace
