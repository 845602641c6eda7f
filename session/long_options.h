// The door's own long options, the Unix habits beside the BBS's switches.
// Any other argument that begins with "--" is a typo of one of them: it
// must never be taken for a switch and start a session.
#pragma once

#include <array>
#include <string_view>

inline constexpr std::array<std::string_view, 3> LongOptions = {"--check", "--version", "--help"};

// Looks at every argument before anything else is done: the first one
// that begins with "--" and is no long option ends the program with code 2
// and one line on standard error naming it and the nearest long option.
// Nothing is opened before.
void RefuseUnknownLongOptions(int argc, char** argv);
