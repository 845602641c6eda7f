// The one exit path: handlers newest first, each once, even when one of
// them ends the program itself; signals serviced on the main line.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/files/io_errors.h"
#include "platform/process/program_exit.h"

namespace {

// Death tests match stderr; the sysop's lines go to stdout.
void SysopLinesToStderr() { dup2(STDERR_FILENO, STDOUT_FILENO); }

std::string order;
void First() { order += "first "; }
void Second() { order += "second "; }
void Failing() {
    order += "failing ";
    ProgramExit(103);  // like a failed write-back inside SessionExit
}
void Report() {
    std::fprintf(stderr, "[%s] code %d\n", order.c_str(), CurrentExitCode());
}

TEST(ProgramExitDeath, HandlersRunNewestFirstAndMayChangeTheCode) {
    EXPECT_EXIT(
        {
            InstallExitHandler(Report);
            InstallExitHandler(First);
            InstallExitHandler(Second);
            ProgramExit(7);
        },
        ::testing::ExitedWithCode(7), "\\[second first \\] code 7");
    EXPECT_EXIT(
        {
            InstallExitHandler(Report);
            InstallExitHandler(First);
            InstallExitHandler(Failing);
            InstallExitHandler(Second);
            ProgramExit(0);
        },
        ::testing::ExitedWithCode(103), "\\[second failing first \\] code 103");
}

TEST(ProgramExitDeath, RunTimeErrorNamesTheFailure) {
    EXPECT_EXIT(
        {
            SysopLinesToStderr();
            RunTimeError(100, "C:\\PCE\\EXPRESS.CF1");
        },
        ::testing::ExitedWithCode(100), "I/O error 100 \\(disk read error\\): C:\\\\PCE\\\\EXPRESS.CF1");
}

void ToCallerOnStderr(std::string_view text) { std::fprintf(stderr, "caller: %.*s\n", int(text.size()), text.data()); }
void RunLogOnStderr(StopLog log, std::string_view reason) {
    std::fprintf(stderr, "log %s: %.*s\n", log == StopLog::Failed ? "failed" : "stopped", int(reason.size()),
                 reason.data());
}
void EndReasonOnStderr() { std::fprintf(stderr, "end reason: %s\n", EndReason().c_str()); }

// Caller first, then the sysop, then the run log, then the handlers; a
// stop told by its code leaves its words as the end's reason instead.
TEST(ProgramExitDeath, AStopTellsCallerSysopAndRunLogInThatOrder) {
    EXPECT_EXIT(
        {
            SysopLinesToStderr();
            InstallExitHandler(EndReasonOnStderr);
            ProgramStop({.code = 97,
                         .callerText = "Times up",
                         .tellCaller = ToCallerOnStderr,
                         .sysopLines = {"", "Exit code: 97"},
                         .log = StopLog::Stopped,
                         .reason = "Times up",
                         .noteInRunLog = RunLogOnStderr});
        },
        ::testing::ExitedWithCode(97), "caller: Times up\n\nExit code: 97\nlog stopped: Times up\nend reason: \n");
    EXPECT_EXIT(
        {
            SysopLinesToStderr();
            InstallExitHandler(EndReasonOnStderr);
            ProgramStop({.code = 101,
                         .tellCaller = ToCallerOnStderr,
                         .sysopLines = {"I/O error 101"},
                         .reason = "disk full",
                         .noteInRunLog = RunLogOnStderr});
        },
        ::testing::ExitedWithCode(101), "^I/O error 101\nend reason: disk full\n$");
}

TEST(ProgramExitDeath, SignalsEndTheProgramOnTheMainLine) {
    const struct {
        int signo;
        int code;
        const char* line;
    } cases[] = {
        {SIGTERM, 1, "Stopped by signal SIGTERM\\."},
        {SIGINT, 1, "Stopped by signal SIGINT\\."},
        {SIGQUIT, 1, "Stopped by signal SIGQUIT\\."},
        {SIGHUP, 99, "Stopped by signal SIGHUP\\."},  // before the session owns the exit path
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signo);
        EXPECT_EXIT(
            {
                SysopLinesToStderr();
                InstallSignalHandling();
                raise(c.signo);
                // Nothing happened inside the handler; the wake-up is readable.
                pollfd wake{};
                wake.fd = SignalWakeFd();
                wake.events = POLLIN;
                if (PendingSignal() != c.signo || poll(&wake, 1, 0) != 1) std::_Exit(50);
                ServicePendingSignal();
                std::_Exit(51);
            },
            ::testing::ExitedWithCode(c.code), c.line);
    }
}

TEST(ProgramExitDeath, SignalsDuringTheExitPathAreNotASecondEnd) {
    EXPECT_EXIT(
        {
            InstallSignalHandling();
            InstallExitHandler([] {
                raise(SIGTERM);
                ServicePendingSignal();  // must return: the program is already ending
                std::fprintf(stderr, "handler finished\n");
            });
            ProgramExit(5);
        },
        ::testing::ExitedWithCode(5), "handler finished");
}

// A reset between two runs in one process leaves nothing of the run before:
// not its handlers, code or reason, not a signal that came at its end, not
// the session's signal stop.
TEST(ProgramExitDeath, AResetStartsTheNextRunAfresh) {
    EXPECT_EXIT(
        {
            SysopLinesToStderr();
            InstallSignalHandling();
            InstallExitHandler(Report);
            SetSignalStop([](int) { std::_Exit(60); });
            SetExitCode(7);
            NoteEndReason("the run before");
            raise(SIGTERM);
            ResetProgramEnd();
            char byte;
            if (PendingSignal() != 0 || read(SignalWakeFd(), &byte, 1) != -1 || CurrentExitCode() != 0 ||
                !EndReason().empty() || ProgramEnding())
                std::_Exit(50);
            InstallExitHandler(EndReasonOnStderr);
            raise(SIGTERM);
            ServicePendingSignal();
            std::_Exit(51);
        },
        ::testing::ExitedWithCode(1), "^Stopped by signal SIGTERM\\.\nend reason: Stopped by signal SIGTERM\\.\n$");
}

TEST(ProgramExitDeath, BrokenPipeAndFileSizeSignalsAreIgnored) {
    EXPECT_EXIT(
        {
            InstallSignalHandling();
            int fds[2];
            if (pipe(fds) != 0) std::_Exit(2);
            close(fds[0]);
            const bool failed = write(fds[1], "x", 1) < 0;
            raise(SIGXFSZ);
            std::_Exit(failed ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
