// The door's own state for the whole run: its fixed texts, the price, the
// subject, the open conference list and the message being written.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/files/record_file.h"

inline constexpr std::string_view ProductName = "Tollnote";
inline constexpr std::string_view VersionText = "0.3";
inline constexpr std::string_view AuthorText = "Quilm";

inline constexpr int MaxMessageLines = 50;
inline constexpr int MaxLineLength = 73;
inline constexpr int MaxSubjectLength = 30;
inline constexpr std::string_view DefaultCostText = "500000";

struct DoorState {
    std::string CostText;
    std::string Subject;
    RecordFile ConferenceFile;                           // open from start-up to the end
    std::array<std::string, MaxMessageLines + 1> MessageLines;  // 1..50; [0] unused
    int16_t LineNo = 0;
    bool Saved = false;
    // Where the saved message's lines start in MSGTEXT.DAT. The save works
    // from its own copy; this one is the door's record of it for the rest
    // of the run, which nothing reads yet.
    int32_t NextTextIndex = 0;
};

extern DoorState Door;

// The title on the sysop console's About page; "^" toggles the highlight.
std::string DoorTitleText();
// The header's Origin: the door and its author in exactly 24 characters.
std::string OriginText();
