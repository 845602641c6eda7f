// What a TOLLNOTE_COMn value names as the caller's line: a device path, a
// descriptor the door inherited, or the door's standard input and output;
// either of the last two may speak telnet.
//
//   /dev/ttyS0       a device (any absolute path)
//   fd:N             inherited descriptor N (a socket, a tty)
//   stdio            standard input and output (a tty, a socket, two pipes)
//   telnet:fd:N      the same, speaking telnet
//   telnet:stdio
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

enum class LineKind : uint8_t { Device, Descriptor, StandardIo };

struct LineSetting {
    LineKind kind = LineKind::Device;
    bool telnet = false;
    int fd = -1;       // Descriptor only
    std::string path;  // Device only
};

// False when the value names no line; `line` is then left as it was.
bool ParseLineSetting(std::string_view value, LineSetting& line);

// The forms a value may take, for the sysop's message when one is refused.
inline constexpr std::string_view LineSettingForms =
    "a device path such as /dev/ttyS0, fd:N, stdio, telnet:fd:N or telnet:stdio";
