// The session's records and flags: one instance each for the whole run.
#include "session/session_state.h"

#include "platform/files/file_check.h"

SessionState Session;
DropRecord Drop{};
NodeConfig Node{};

void ResetSessionRecords() {
    Session = SessionState{};
    Drop = DropRecord{};
    Node = NodeConfig{};
}

std::string CutDirectory(std::string_view directory) {
    if (IsHostPath(directory)) return std::string(directory.substr(0, 255));
    return std::string(directory.substr(0, DosPathLimit));
}
