// The sample BBS of `make demo`: node 1 with a local caller who has
// 1,000,000 bytes of upload credit and ANSI on, two conferences on drive C:
// (C:\CONF1\ and C:\CONF2), and empty message bases.
#pragma once

#include <string>

#include "tools/bbs_files/bbs_tree.h"

inline constexpr const char* SampleHomeDos = "C:\\";

void BuildSampleBbs(BbsTree& tree);
