// The DOS directory search as the session needs it.
#pragma once

#include <string_view>

// An ordinary file matching the name (wildcards * and ?, case-blind)
// exists; a DOS name is cut to 79 characters, a host path is not.
bool FileExists(std::string_view dosName);
