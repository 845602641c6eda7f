// DOS paths from the BBS on a Linux file system: "\" separates (so does
// "/"), a drive letter X: maps to $TOLLNOTE_DRIVE_X, a path that begins
// with a separator is a host path, anything else is relative to the working
// directory, and a component that does not exist with exactly its spelling
// is matched case-blind in its directory.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The host path for a DOS path, or nothing when its drive is not mapped.
std::optional<std::string> HostPath(std::string_view dosPath);

// The name of an entry in hostDir that equals name ignoring case (the exact
// spelling first), or nothing.
std::optional<std::string> FindEntryCaseBlind(const std::string& hostDir, std::string_view name);
