// One door per node. Before any other open of the node's files the door
// opens its drop file once, read and write, and takes the node's lock on
// it (platform/files/node_lock.h). That descriptor stays open for the whole
// run, and the record is read, charged and written back through it alone,
// so no two doors on one node ever both write the record back. A door that
// finds the node held ends at once with 84, having changed no file and
// opened no port: the caller on a socket or standard I/O reads one line,
// the sysop reads the run log and standard error.
#pragma once

#include <string>
#include <string_view>

enum class NodeClaimState {
    NotTried,
    Held,        // the node is this run's
    NoDropFile,  // nothing to lock: missing, a drive not mapped, not to be opened for writing
    Covered,     // another program held the whole file through every attempt
    NoLock,      // the file system refused the lock itself
};

struct NodeClaim {
    NodeClaimState state = NodeClaimState::NotTried;
    int err = 0;          // errno of the open or the lock that failed
    std::string dosPath;  // the drop file claimed
};

inline constexpr int NodeBusyExitCode = 84;
// A descriptor of the drop file, opened read and write and locked before
// the door was started (tools/tollnote-freenode); the door takes it over.
inline constexpr const char* NodeFdVariable = "TOLLNOTE_NODE_FD";

// From main, before the node's screen and keyboard are touched: the node
// and drop directory as the switches name them. A bad switch or an unset
// PCEXPRESS makes no claim: the start-up reports them and ends before it
// opens any node file.
void ClaimNodeBeforeStart();
// The claim for the drop file at dosPath; nothing when this run made it.
void ClaimNode(const std::string& dosPath);
const NodeClaim& CurrentNodeClaim();
// The node goes back at the very end of the program: the claim installs
// this as an exit handler before any other, so it runs last (the kernel
// would drop the lock at the exit anyway, however the program ends).
void ReleaseNode();
// Why the node's lock was not taken, for the sysop; empty when held.
std::string NodeClaimNote();
// Forgets the claim without releasing it (tests, fuzz targets).
void ResetNodeClaim();

// For tools/tollnote-freenode, which takes the lock before it starts the
// door so that two connections never pick one node. --drop-file prints
// the drop file's host path for the switches given (1 when there is
// none); --take-node takes the node's lock on the wrapper's descriptor
// TOLLNOTE_NODE_FD, so that the lock stays with the wrapper's open
// description and goes to the door it starts: 0 taken, 84 busy, 1
// anything else, with the reason on standard error.
[[noreturn]] void PrintDropFilePath();
[[noreturn]] void TakeNodeOnDescriptor();
