// A value for every field of the caller's record that the status bar shows
// under a label, filled in at once, so that a test can find each value on
// the bar (and see one clipped or swapped).
#pragma once

#include <cstdint>
#include <string_view>

#include "session/drop_record.h"

struct LabelledFields {
    std::string_view userName, userAltText, lastTime, lastDate, firstDate, birthDate;
    uint16_t messagesPosted, messagesReceived, accessLevel, calls, uploads, downloads;
    int32_t uploadBytes, downloadBytes;
    uint8_t killFlag, vipFlag, chatFlag;
    std::string_view userComment;
    int32_t uploadWeek, downloadWeek;
    uint16_t topUploadCps, topDownloadCps;
    int32_t byteCredit;
    int16_t fileCredit;
    int32_t uploadMonth, downloadMonth, baudRate, lockRate;
};

void FillLabelledFields(DropRecord& drop, const LabelledFields& values);
