// The processes a test started, found by ancestry: the test process is a
// child subreaper, so whatever its children leave behind (a tmux server, a
// program in a pane, a tracee of a killed strace) becomes its own child and
// can be waited for, named and killed by its PID.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Orphaned descendants come to this process instead of to init.
void BecomeSubreaper();

// The command line of a process, its arguments joined by spaces ("" once gone).
std::string CommandLineOf(pid_t pid);
// "PID (name, state S, parent P) command line", for a report.
std::string Describe(pid_t pid);
std::vector<pid_t> ChildrenOf(pid_t pid);
// Children, their children and so on, parents before their children.
std::vector<pid_t> DescendantsOf(pid_t pid);
// Every process whose session is `sid`.
std::vector<pid_t> SessionMembers(pid_t sid);

// True once the process has ended: a child of this process (an orphan
// that came here too) is reaped on the way; another's zombie counts as
// ended, its parent reaps it.
bool Gone(pid_t pid);
// Waits until every process of the list is gone, or the time is up; the
// ones still there are returned.
std::vector<pid_t> AwaitGone(const std::vector<pid_t>& pids, int timeoutMillis);
// This process's descendants still alive once `graceMillis` is over, looked
// for again each `pollMillis` until none is left: one that ends may have
// started another on its way out.
std::vector<pid_t> DescendantsLeftAfter(int graceMillis, int pollMillis);

// Each process of the list still there is sent `signo` by its PID, given
// `boundMillis` to end, then killed (SIGKILL) and waited for. Returns one
// line per process that had to be killed: its PID and command line.
std::vector<std::string> EndEach(const std::vector<pid_t>& pids, int signo, int boundMillis);
