// tollnote --check's look at the file system under the shared BBS files
// (CONFER.CFG and each message base): which file system it is, whether
// the lock a run takes there would be granted, and, on a network file
// system, what the README asks of it for nodes on several machines.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// One check line for `subject`: the files' file system and the lock a run
// takes on each (write: the save's write lock, else the shared lock a
// reader takes). A conflict with a door that holds the file this moment is
// fine; a file system that gives no such locks, or gives them only on
// this machine, is a failure with its fix.
void CheckFileSystemOf(std::string_view subject, const std::vector<std::string>& hostFiles, bool write);
