// sz relayed through the line layer. On a line whose bytes the driver
// translates (telnet: 0xFF doubled going out, the client's commands taken
// out of what comes in), sz cannot have the descriptor itself: it talks to
// the door over a socket pair, and the door moves its bytes to and from
// the line. The caller's character set never touches them.
#pragma once

#include <sys/types.h>

// Relays between sz (process `child`, the other end of `szFd`) and the
// caller's line until sz has ended and its last bytes are on their way.
// Returns sz's exit status, or -1 when it was stopped (Esc at the local
// keyboard, a signal, the line hung up).
int RelaySzThroughLine(pid_t child, int szFd);
