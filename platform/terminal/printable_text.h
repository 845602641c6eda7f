// Text from files shown on a terminal so that none of it acts as a
// control: stored BBS text the way the node's screen shows it, and host
// text (paths, the system's messages) with its controls spelled out.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Every byte through code page 437 to UTF-8; the control codes come out as
// their pictures (ESC as an arrow, BEL as a dot), as on a PC screen.
std::string Cp437ToUtf8(std::string_view stored);

// The length of the UTF-8 character at the start of `bytes` when a
// terminal shows it as a character: 0 for a C0 or C1 control, DEL, a
// malformed or overlong sequence, or an empty view.
std::size_t PrintableUtf8Length(std::string_view bytes);

// Printable UTF-8 kept as it is; every other byte as \xHH.
std::string EscapedHostText(std::string_view bytes);
