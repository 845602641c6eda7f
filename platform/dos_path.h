// DOS paths from the BBS on a Linux file system: "\" separates, a drive
// letter X: maps to $TOLLNOTE_DRIVE_X, "/..." is a host path, and a
// component that does not exist with exactly its spelling is matched
// case-blind in its directory.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The host path for a DOS path, or nothing when its drive is not mapped.
std::optional<std::string> HostPath(std::string_view dosPath);
