// The door's own long options, the Unix habits beside the BBS's switches.
// Any other argument that begins with "--" is a typo of one of them: it
// must never be taken for a switch and start a session.
#pragma once

#include <array>
#include <string_view>

// --drop-file and --take-node are the node wrapper's (tools/tollnote-freenode).
inline constexpr std::array<std::string_view, 5> LongOptions = {"--check", "--version", "--help", "--drop-file",
                                                                "--take-node"};

// Looks at every argument before anything else is done: the first one
// that begins with "--" and is no long option ends the program with code 2
// and one line on standard error naming it and the nearest long option.
// Nothing is opened before.
void RefuseUnknownLongOptions(int argc, char** argv);
