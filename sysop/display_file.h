// The sysop's display files: short texts or ANSI screens in the node's
// DisplayDir that replace a built-in message when present.
#pragma once

#include <string_view>

// Shows DisplayDir's file of that name (.ans when the caller has ANSI, then
// .asc, then the bare name); false when there is none.
bool ShowDisplayFile(std::string_view name);
