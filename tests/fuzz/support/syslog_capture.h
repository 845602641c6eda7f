// The fuzz and replay builds link their own syslog(3): a target's runs
// must not flood the machine's log, and the lines the program would have
// sent are kept for the target to check.
#pragma once

#include <string>
#include <vector>

// The messages sent since the last call, oldest first.
std::vector<std::string> TakeSyslogLines();
