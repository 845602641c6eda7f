// The caller on one of many nodes that post at once: the sample caller's
// record under a name of its own ("Caller on node 3"), so that each stored
// message and each charge can be told from the others.
#pragma once

#include <string>

#include "session/drop_record.h"
#include "tools/bbs_files/bbs_tree.h"

inline DropRecord NodeCallerDrop(int node) {
    DropRecord drop = SampleDropRecord();
    drop.UserName.assign("Caller on node " + std::to_string(node));
    return drop;
}
