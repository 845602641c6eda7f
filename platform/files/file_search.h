// The DOS directory search as the session needs it.
#pragma once

#include <string_view>

// An ordinary file matching the name (wildcards * and ?, case-blind)
// exists; the name is cut to 79 characters.
bool FileExists(std::string_view dosName);
