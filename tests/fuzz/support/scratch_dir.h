// One scratch directory for the whole run of a target, emptied before
// each input. The same paths every time keep the environment variables
// that point into it unchanged, so an input allocates nothing that
// outlives it (libFuzzer then has no leak to look for).
#pragma once

#include <string>

// Made under $TMPDIR on first use, removed when the process ends.
const std::string& ScratchDir();
// ScratchDir, emptied.
const std::string& EmptyScratchDir();
