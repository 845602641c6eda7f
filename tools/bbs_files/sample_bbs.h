// The sample BBS of `make demo` and tollnote-sample-bbs, laid out as on a
// DOS machine: the directory given is drive C:, the BBS home directory is
// C:\PCE with node 1 (EXPRESS.CF1, PCEDOOR.DA1: a caller with 1,000,000
// bytes of upload credit and ANSI on), CONFER.CFG with two conferences
// (C:\PCE\CONF1\ and C:\PCE\CONF2), and their message bases: two messages
// from the sysop in conference 1, none in conference 2.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/bbs_files/bbs_tree.h"

inline constexpr const char* SampleHomeDos = "C:\\PCE";

// Where the sample's caller is: at the node's keyboard (the drop file's
// local flag set), or remote on COM1 as the BBS writes it for a caller on
// a line.
enum class SampleCaller { Local, RemoteCom1 };

struct SampleFile {
    std::string path;  // relative to drive C:'s directory, '/' between names
    std::vector<uint8_t> bytes;
};

// Every file of the sample, in the order they are written.
std::vector<SampleFile> SampleBbsFiles(SampleCaller caller);

// The sample written into the tree's root (drive C:).
void BuildSampleBbs(BbsTree& tree, SampleCaller caller = SampleCaller::Local);
