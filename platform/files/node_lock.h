// One door per node: a write lock on one byte of the node's drop file, far
// past any record and past every sharing lock (record_file.h), held by one
// open description for the whole run. The kernel drops it with the last
// descriptor of that description, however the program ends, and a reader
// that takes no lock (the BBS after the door) never meets it. Locks on open
// descriptions hold across the clients of NFS and GlusterFS.
#pragma once

#include <cstdint>
#include <string>

#include "platform/files/record_file.h"

inline constexpr int64_t NodeLockByte = int64_t(1) << 40;
static_assert(NodeLockByte >= SharingLockBytes, "the sharing locks must stop below the node's byte");

enum class NodeLock {
    Taken,    // this description holds it now (or held it already)
    Busy,     // another description holds it: another door runs on the node
    Covered,  // a lock over the whole file is in the way (a program that holds it for a moment)
    Failed,   // the file system takes no such lock, or the descriptor cannot take it; see err
};

// Tries once; never waits.
NodeLock TakeNodeLock(int fd, int& err);
// Whether another description holds the node's byte; only looks, so a
// descriptor opened for reading will do.
bool NodeLockHeldElsewhere(int fd);
// Who holds the node's lock on the file open on fd: the processes of this
// machine with a descriptor of the holding description, as "process 123
// (tollnote)", found in /proc/*/fdinfo (the lock itself carries no process
// number). Empty when none can be seen: another user's processes without
// the right to look, or another machine sharing the tree.
std::string NodeLockHolders(int fd);
