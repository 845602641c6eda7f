// One BBS tree on a shared volume, with nodes on two machines: each
// machine maps drive C: (TOLLNOTE_DRIVE_C) to its own mount of the
// volume, so PCEXPRESS=C:\NAME and the conference's C:\NAME\CONF1\ name
// the same files on both. Each node keeps its drop file on its machine's
// own disk (-P), or on the volume beside the home directory.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "session/drop_record.h"
#include "tests/support/caller_line.h"
#include "tests/support/door_process.h"
#include "tests/support/gluster_volume.h"
#include "tools/bbs_files/bbs_tree.h"

// Where the tree is seen from: each machine's mount, the server's copy
// (the brick, read past every client's cache) and each machine's own disk.
// On one local disk all three are the same directory.
struct SharedRoots {
    std::string mountA, mountB, server, localA, localB;
    static SharedRoots Of(const GlusterVolume& volume);
    static SharedRoots OneDisk(const std::string& dir);
};

class SharedBbs {
public:
    // The tree is made through mount A in directory `name` of the volume.
    SharedBbs(SharedRoots roots, const std::string& name, std::string door = TOLLNOTE_BINARY);
    // Nodes of both machines on mount A (one machine).
    void OneMachine() { roots_.mountB = roots_.mountA; roots_.localB = roots_.localA; }

    const std::string& name() const { return name_; }
    std::string DosHome() const { return "C:\\" + name_; }
    std::string MountOf(char machine) const;    // 'A' or 'B'
    std::string HostHome(char machine) const;   // the home directory through that machine's mount
    std::string DropDir(char machine) const;    // the machine's own directory for drop files
    std::string BrickBase() const;              // CONF1's MSGBASE as the server holds it

    // The node's drop file on its machine's disk, or in the home directory
    // on the volume (written through that machine's mount).
    void WriteDrop(char machine, int node, const DropRecord& drop, bool onVolume = false) const;
    DropRecord ReadDrop(char machine, int node, bool onVolume = false) const;  // from the brick when on the volume

    DoorOptions Options(char machine, int node, const CallerLine* line, bool dropOnVolume = false) const;

private:
    SharedRoots roots_;
    std::string name_;
    std::string door_;
};

// A caller's post on one node: the door started, the subject, the lines and
// S typed; the door waited for.
struct PostRun {
    std::unique_ptr<CallerLine> line;
    std::unique_ptr<DoorProcess> door;
};
PostRun StartPost(const SharedBbs& bbs, char machine, int node, bool dropOnVolume = false);
// Types up to the menu (subject, lines, empty line); S is sent apart.
bool TypeToMenu(CallerLine& line, const std::string& subject, const std::vector<std::string>& lines);

// Which machine node n is on when nodes are split over two: odd ones on A.
inline char MachineOfNode(int node) { return node % 2 == 1 ? 'A' : 'B'; }

// What a run of posts left: every message the callers were told was
// saved, against what the server's base holds.
struct PostsOutcome {
    int told = 0;      // "Saved!" seen by the caller, exit code 0
    int stored = 0;    // of those, whole in the base with their own lines
    int charged = 0;   // of those, charged exactly once in the drop file
    int refused = 0;   // ended otherwise (nothing charged)
    bool baseWhole = true;  // the base passes its check
    std::string notes;      // what went wrong, for a failure message
};

// `rounds` rounds of nine nodes (1..9, odd ones on A) saving at once.
PostsOutcome NineNodesAtOnce(const SharedBbs& bbs, int rounds);
// `posts` posts one after another, machine A and B in turn.
PostsOutcome PostsInTurn(const SharedBbs& bbs, int posts);

// A caller's post timed from S to the door's end, in milliseconds (-1 when
// the save failed).
double TimedSave(const SharedBbs& bbs, char machine, int node);
// Nine nodes saving at once, timed from the first S to the last end:
// saves per second (0 when one failed).
double NineSavesPerSecond(const SharedBbs& bbs, bool twoMachines);
