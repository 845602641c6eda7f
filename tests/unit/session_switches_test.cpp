// The two passes over the BBS's arguments, as a table: what each argument
// list leaves in the session state, or the exit code it ends with.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "platform/process/clock.h"
#include "session/command_line.h"
#include "session/program_arguments.h"
#include "session/session_state.h"

namespace {

ClockTime FixedTen() { return ClockTime{10, 7}; }

struct SwitchCase {
    std::vector<std::string> args;
    int exitCode = -1;                  // -1: both passes return
    char node = '0';
    std::string dropDir = "C:\\PCE\\";
    std::optional<int> minutes;         // TimeLimitMinutes set by T
    bool ansi = true, carrier = true, direct = true, local = false, quiet = false;
};

// The switches as typed, for gtest's report of the row.
void PrintTo(const SwitchCase& c, std::ostream* os) {
    *os << "tollnote";
    if (c.args.empty()) *os << " without switches";
    for (const std::string& a : c.args) *os << " '" << a << "'";
}

void GiveArguments(const std::vector<std::string>& args) {
    std::vector<std::string> argvStrings{"tollnote"};
    argvStrings.insert(argvStrings.end(), args.begin(), args.end());
    static std::vector<std::string> keep;  // Argument() views into these
    keep = argvStrings;
    std::vector<char*> argv;
    for (auto& s : keep) argv.push_back(s.data());
    SetProgramArguments(int(argv.size()), argv.data());
}

void RunBothPasses(const std::vector<std::string>& args) {
    GiveArguments(args);
    FirstSwitchPass();
    SecondSwitchPass();
}

// In a death test's child: the sysop's texts are checked end to end, so
// they go nowhere here.
void RunQuietly(const std::vector<std::string>& args) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    RunBothPasses(args);
}

class SessionSwitches : public ::testing::TestWithParam<SwitchCase> {
protected:
    void SetUp() override {
        Session = SessionState{};
        Session.HomeDir.assign("C:\\PCE\\");
        Session.DropDir.assign("C:\\PCE\\");
        Session.AnsiEnabled = true;  // as a drop file would leave them
        Session.LocalMode = false;
        OverrideClocks(FixedTen, nullptr);
    }
    void TearDown() override { OverrideClocks(nullptr, nullptr); }
};

TEST_P(SessionSwitches, SettleTheSessionOrEndWithTheirCode) {
    const SwitchCase& c = GetParam();
    if (c.exitCode >= 0) {
        EXPECT_EXIT(RunQuietly(c.args), ::testing::ExitedWithCode(c.exitCode), "");
        GiveArguments(c.args);
        // The start-up's quiet look ahead finds the help where the first
        // pass would show it, and only there.
        EXPECT_EQ(HelpSwitchAhead(), c.exitCode == 0);
        // A bad node or the help ends the first pass: the node's lock, taken
        // from a quiet reading of the same switches, is not tried at all.
        if (c.exitCode == 4 || c.exitCode == 0) {
            NodeSwitches found;
            EXPECT_FALSE(ReadNodeSwitches(found));
        }
        return;
    }
    RunBothPasses(c.args);
    EXPECT_FALSE(HelpSwitchAhead());
    // The quiet reading before the start finds the same node, drop
    // directory and L switch as the passes.
    NodeSwitches found;
    ASSERT_TRUE(ReadNodeSwitches(found));
    EXPECT_EQ(found.node, c.node);
    EXPECT_EQ(found.dropDir.empty() ? std::string("C:\\PCE\\") : found.dropDir, c.dropDir);
    EXPECT_EQ(found.local, c.local);
    EXPECT_EQ(Session.NodeNumber, c.node);
    EXPECT_EQ(Session.DropDir.str(), c.dropDir);
    EXPECT_EQ(Session.HomeDir.str(), "C:\\PCE\\");  // P never moves the home directory
    EXPECT_EQ(Session.TimeLimitActive, c.minutes.has_value());
    if (c.minutes) {
        EXPECT_EQ(Session.TimeLimitMinutes, *c.minutes);
        EXPECT_EQ(LocalTimeOf(Session.SessionStart).hour, 10);
        EXPECT_EQ(LocalTimeOf(Session.SessionStart).minute, 7);
    }
    EXPECT_EQ(Session.AnsiEnabled, c.ansi);
    EXPECT_EQ(Session.CarrierCheck, c.carrier);
    EXPECT_EQ(Session.DirectWrites, c.direct);
    EXPECT_EQ(Session.LocalMode, c.local);
    EXPECT_EQ(Session.QuietMode, c.quiet);
}

SwitchCase Ok(std::vector<std::string> args) {
    SwitchCase c;
    c.args = std::move(args);
    return c;
}
SwitchCase Fails(std::vector<std::string> args, int code) {
    SwitchCase c = Ok(std::move(args));
    c.exitCode = code;
    return c;
}
SwitchCase Node(std::vector<std::string> args, char node) {
    SwitchCase c = Ok(std::move(args));
    c.node = node;
    return c;
}
SwitchCase DropDir(std::vector<std::string> args, std::string dir) {
    SwitchCase c = Ok(std::move(args));
    c.dropDir = std::move(dir);
    return c;
}
SwitchCase Minutes(std::vector<std::string> args, int minutes) {
    SwitchCase c = Ok(std::move(args));
    c.minutes = minutes;
    return c;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SessionSwitches,
    ::testing::Values(
        Ok({}), Ok({"-K500"}), Ok({"/K"}), Ok({"-X"}),
        Node({"-n5"}, '5'), Node({"/N:5"}, '5'), Node({"-N12"}, '2'), Node({"-N1", "-N3"}, '3'),
        Fails({"-N"}, 4), Fails({"-Nx"}, 4), Fails({"-N1x"}, 4), Fails({"/N:"}, 4),
        DropDir({"-P:"}, "\\"), DropDir({"-PC:\\BBS"}, "C:\\BBS\\"), DropDir({"/p:D:\\NODES\\"}, "D:\\NODES\\"),
        DropDir({"-P" + std::string(90, 'x')}, std::string(79, 'x')),  // cut: the backslash is lost
        DropDir({"-P:/" + std::string(90, 'x')}, "/" + std::string(90, 'x') + "\\"),  // a host path is not cut
        Fails({"-P"}, 2),
        Minutes({"-T300"}, 44), Minutes({"-T75"}, 60), Minutes({"-T-5"}, 60), Minutes({"-T0"}, 0),
        Minutes({"/t:30"}, 30), Minutes({"-T:  12"}, 12), Minutes({"-T+7"}, 7), Minutes({"-T256"}, 0),
        Fails({"-T"}, 2), Fails({"-T:"}, 3), Fails({"-Tx"}, 3), Fails({"-T12x"}, 3), Fails({"-T 1 "}, 3),
        Fails({"-T99999999999"}, 3),
        Fails({"K500"}, 2), Fails({"-"}, 2), Fails({"/"}, 2), Fails({""}, 2), Fails({"-N1", "X"}, 2),
        Fails({"-X", "-?"}, 0), Fails({"/?", "K"}, 0), Fails({"K", "-?"}, 2),
        // The T check runs in the second pass, after every first-pass check.
        Fails({"-Tx", "-N"}, 4),
        [] {
            SwitchCase c = Ok({"-a", "-c", "-d", "-l", "-q"});
            c.ansi = false, c.carrier = false, c.direct = false, c.local = true, c.quiet = true;
            return c;
        }(),
        // The help comes in the first pass, before the T check.
        Fails({"-Tx", "-?"}, 0)),
    // The row's number and its switches' letters and digits: stable from
    // one build to the next, so that ctest -R finds the row again.
    [](const ::testing::TestParamInfo<SwitchCase>& row) {
        std::string name = (row.index < 10 ? "0" : "") + std::to_string(row.index);
        for (const std::string& a : row.param.args) {
            name += '_';
            for (char ch : a.substr(0, 12))
                if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
        }
        return name;
    });

}  // namespace
