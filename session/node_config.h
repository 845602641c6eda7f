// EXPRESS.CFn: the BBS's settings for one node. Read only; the door uses a
// handful of fields and keeps the rest as opaque bytes.
#pragma once

#include <cstddef>
#include "platform/files/record_fields.h"

struct NodeConfig {
    std::array<uint8_t, 532> Reserved0;
    CountedString<255> SysopName;             // 532
    std::array<uint8_t, 1010> Reserved788;
    CountedString<121> DisplayDir;            // 1798 display files, with trailing backslash
    std::array<CountedString<10>, 4> ColourText1to4;   // 1920 pipe codes 51..54
    std::array<uint8_t, 1698> Reserved1964;
    std::array<CountedString<10>, 2> ColourText5to6;   // 3662 chat: sysop, caller
    std::array<uint8_t, 1369> Reserved3684;
    uint8_t CustomIrq;                        // 5053 0 = none
    LeWord CustomBase;                        // 5054 0 = none
    std::array<uint8_t, 10155> Reserved5056;
};

static_assert(sizeof(NodeConfig) == 15211);
static_assert(offsetof(NodeConfig, SysopName) == 532);
static_assert(offsetof(NodeConfig, DisplayDir) == 1798);
static_assert(offsetof(NodeConfig, ColourText1to4) == 1920);
static_assert(offsetof(NodeConfig, ColourText5to6) == 3662);
static_assert(offsetof(NodeConfig, CustomIrq) == 5053);
static_assert(offsetof(NodeConfig, CustomBase) == 5054);

// ColourText 1..6 as one numbered sequence.
inline CountedString<10>& ColourText(NodeConfig& n, int number) {
    return number <= 4 ? n.ColourText1to4[number - 1] : n.ColourText5to6[number - 5];
}
