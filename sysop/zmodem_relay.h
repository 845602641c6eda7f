// sz relayed through the line layer. On a line whose bytes the driver
// translates (telnet: 0xFF doubled going out, the client's commands taken
// out of what comes in), sz cannot have the descriptor itself: it talks to
// the door over a socket pair, and the door moves its bytes to and from
// the line. The caller's character set never touches them.
#pragma once

#include <sys/types.h>

#include <string_view>

// A receiver that has started stays in receive mode, taking everything
// after as Zmodem data, until it sees the cancel: eight CAN, then eight
// backspaces to rub the CANs out on a terminal that shows them.
inline constexpr std::string_view ZmodemCancel = "\x18\x18\x18\x18\x18\x18\x18\x18\b\b\b\b\b\b\b\b";

// Relays between sz (process `child`, the other end of `szFd`) and the
// caller's line until sz has ended and its last bytes are on their way.
// Returns sz's exit status, or -1 when it was stopped (Esc at the local
// keyboard, a signal, the line hung up); the receiver is then sent the
// Zmodem cancel.
int RelaySzThroughLine(pid_t child, int szFd);
