// The session's records and flags: one instance each for the whole run.
#include "session/session_state.h"

SessionState Session;
DropRecord Drop{};
NodeConfig Node{};
