// CONFER.CFG, MSGBASE\HEADERS.DAT and MSGBASE\MSGTEXT.DAT records.
#pragma once

#include <cstddef>
#include "platform/files/record_fields.h"

// A CountedString<N> takes N + 1 bytes, so the path fills 17..272 and the reserved rest brings the
// record to 17 + 256 + 445 = 718 bytes.
struct ConferenceRecord {
    std::array<uint8_t, 17> Reserved0;
    CountedString<255> ConferencePath;        // 17
    std::array<uint8_t, 445> Reserved273;
};

struct MessageHeader {
    CountedString<30> To;                     // 0
    CountedString<30> From;                   // 31
    CountedString<30> Subject;                // 62
    CountedString<24> Origin;                 // 93 names the door and its author
    CountedString<24> AuxText;                // 118
    std::array<uint8_t, 3> Zero143;           // 143..145
    // Both ends are inclusive and count from 0: a one-line message has FirstLine equal to
    // LastLine.
    LeLongint FirstLine;                      // 146 index of the first line in MSGTEXT.DAT
    LeLongint LastLine;                       // 150 index of the last line
};

struct TextLine {
    CountedString<80> Text;
};

// Records are copied to and from raw file bytes, so padding or a resized field would shift
// everything after it; these stop the build instead.
static_assert(sizeof(ConferenceRecord) == 718);
static_assert(offsetof(ConferenceRecord, ConferencePath) == 17);
static_assert(sizeof(MessageHeader) == 154);
static_assert(offsetof(MessageHeader, From) == 31);
static_assert(offsetof(MessageHeader, Subject) == 62);
static_assert(offsetof(MessageHeader, Origin) == 93);
static_assert(offsetof(MessageHeader, AuxText) == 118);
static_assert(offsetof(MessageHeader, Zero143) == 143);
static_assert(offsetof(MessageHeader, FirstLine) == 146);
static_assert(offsetof(MessageHeader, LastLine) == 150);
static_assert(sizeof(TextLine) == 81);
