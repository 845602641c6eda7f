// PCEDOOR.DAn: the BBS's record of the caller and the call, read at start
// and written back whole at exit. Reserved bytes are kept exactly.
#pragma once

#include <cstddef>
#include "platform/files/record_fields.h"

struct DropRecord {
    CountedString<30> UserName;             // 0    "User"
    CountedString<62> UserAltText;          // 31   beside the name on the status bar
    CountedString<8> LastTime;              // 94   "Last Time"
    CountedString<8> LastDate;              // 103  "Last Date"
    CountedString<8> FirstDate;             // 112  "First Date"
    CountedString<1017> BirthDate;          // 121  "Birth Date"; the rest up to 1138 reserved
    LeWord MessagesPosted;                  // 1139 "Posted"
    LeWord MessagesReceived;                // 1141 "Recived"
    LeWord AccessLevel;                     // 1143 "Acx"
    std::array<uint8_t, 2> Reserved1145;
    LeWord Calls;                           // 1147 "Calls"
    LeWord Uploads;                         // 1149 first number after "UL(#/Mb)"
    LeWord Downloads;                       // 1151 first number after "DL(#/Mb)"
    std::array<uint8_t, 4> Reserved1153;
    LeWord PageLength;                      // 1157
    std::array<uint8_t, 14> Reserved1159;
    LeLongint UploadBytes;                  // 1173 the caller's upload-byte credit
    LeLongint DownloadBytes;                // 1177
    std::array<uint8_t, 3> Reserved1181;
    uint8_t KillFlag;                       // 1184 "Kill User"
    std::array<uint8_t, 8> Reserved1185;
    uint8_t VipFlag;                        // 1193 "Vip"
    std::array<uint8_t, 11> Reserved1194;
    CountedString<45> UserComment;          // 1205 "Comment"
    LeLongint UploadWeek;                   // 1251 "UL Week"
    LeLongint DownloadWeek;                 // 1255 "DL Week"
    uint8_t Reserved1259;
    LeWord TopUploadCps;                    // 1260 "Top UL CPS"
    LeWord TopDownloadCps;                  // 1262 "Top DL CPS"
    LeLongint ByteCredit;                   // 1264 "Byte Cred"
    LeInteger FileCredit;                   // 1268 "File Cred"
    std::array<uint8_t, 2> Reserved1270;
    LeLongint UploadMonth;                  // 1272 "UL Month"
    LeLongint DownloadMonth;                // 1276 on the "DL Week" line
    std::array<uint8_t, 3> Reserved1280;
    uint8_t PostedFlag;                     // 1283 set once the door has posted and charged
    uint8_t Reserved1284;
    uint8_t ChatFlag;                       // 1285 "Chat"
    std::array<uint8_t, 20> Reserved1286;
    uint8_t PortNumber;                     // 1306 1..8 for COM1..COM8
    LeLongint BaudRate;                     // 1307 "Baud Rate"
    LeLongint LockRate;                     // 1311 "Lock Rate"
    uint8_t ConferenceNumber;               // 1315 1-based
    uint8_t Reserved1316;
    LeInteger TimeLeft;                     // 1317 minutes left
    uint8_t AnsiFlag;                       // 1319
    std::array<uint8_t, 63> Reserved1320;
    uint8_t LocalFlag;                      // 1383
    std::array<uint8_t, 320> Reserved1384;
};

static_assert(sizeof(DropRecord) == 1704);
static_assert(offsetof(DropRecord, UserName) == 0);
static_assert(offsetof(DropRecord, UserAltText) == 31);
static_assert(offsetof(DropRecord, LastTime) == 94);
static_assert(offsetof(DropRecord, LastDate) == 103);
static_assert(offsetof(DropRecord, FirstDate) == 112);
static_assert(offsetof(DropRecord, BirthDate) == 121);
static_assert(offsetof(DropRecord, MessagesPosted) == 1139);
static_assert(offsetof(DropRecord, MessagesReceived) == 1141);
static_assert(offsetof(DropRecord, AccessLevel) == 1143);
static_assert(offsetof(DropRecord, Calls) == 1147);
static_assert(offsetof(DropRecord, Uploads) == 1149);
static_assert(offsetof(DropRecord, Downloads) == 1151);
static_assert(offsetof(DropRecord, PageLength) == 1157);
static_assert(offsetof(DropRecord, UploadBytes) == 1173);
static_assert(offsetof(DropRecord, DownloadBytes) == 1177);
static_assert(offsetof(DropRecord, KillFlag) == 1184);
static_assert(offsetof(DropRecord, VipFlag) == 1193);
static_assert(offsetof(DropRecord, UserComment) == 1205);
static_assert(offsetof(DropRecord, UploadWeek) == 1251);
static_assert(offsetof(DropRecord, DownloadWeek) == 1255);
static_assert(offsetof(DropRecord, TopUploadCps) == 1260);
static_assert(offsetof(DropRecord, TopDownloadCps) == 1262);
static_assert(offsetof(DropRecord, ByteCredit) == 1264);
static_assert(offsetof(DropRecord, FileCredit) == 1268);
static_assert(offsetof(DropRecord, UploadMonth) == 1272);
static_assert(offsetof(DropRecord, DownloadMonth) == 1276);
static_assert(offsetof(DropRecord, PostedFlag) == 1283);
static_assert(offsetof(DropRecord, ChatFlag) == 1285);
static_assert(offsetof(DropRecord, PortNumber) == 1306);
static_assert(offsetof(DropRecord, BaudRate) == 1307);
static_assert(offsetof(DropRecord, LockRate) == 1311);
static_assert(offsetof(DropRecord, ConferenceNumber) == 1315);
static_assert(offsetof(DropRecord, TimeLeft) == 1317);
static_assert(offsetof(DropRecord, AnsiFlag) == 1319);
static_assert(offsetof(DropRecord, LocalFlag) == 1383);
