// The records' field offsets against hand-placed bytes in a raw image.
#include <gtest/gtest.h>

#include <cstring>

#include "door/message_base_records.h"
#include "session/drop_record.h"
#include "session/node_config.h"

// Copies hand-built byte images over the record types and reads the fields back, so a field that
// moves, changes width or reads its bytes in the wrong order fails against a fixed number. The
// field wrappers are checked first: little-endian integers, then length-prefixed strings. The
// layout tests rely on both, as each pokes bytes into a zeroed array exactly as large as the
// record, copies it in with memcpy and compares what get(), str() or the plain members return.
// Offsets are absolute and count from zero.
TEST(RecordFields, LittleEndianAndSigned) {
    LeLongint l;
    l.raw = {0xfe, 0xff, 0xff, 0xff};
    EXPECT_EQ(l.get(), -2);
    l.set(500000);
    EXPECT_EQ((std::array<uint8_t, 4>{0x20, 0xa1, 0x07, 0x00}), l.raw);
    LeInteger i;
    i.raw = {0xfb, 0xff};
    EXPECT_EQ(i.get(), -5);
    LeWord w;
    w.raw = {0x34, 0x12};
    EXPECT_EQ(w.get(), 0x1234);
}

TEST(RecordFields, CountedStringKeepsTailAndCapsLength) {
    CountedString<8> s;
    // The literal is split because a hex escape would otherwise take in the letters a, b and c as
    // further digits. The nine bytes are the length byte and the full capacity of eight.
    std::memcpy(s.raw.data(), "\x03" "abcXYZQQ", 9);
    EXPECT_EQ(s.str(), "abc");
    // Only the length byte and two characters change, so the c of the old text and everything
    // after it must still be in the raw bytes.
    s.assign("de");
    EXPECT_EQ(s.raw[0], 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&s.raw[1]), 8), "decXYZQQ");
    s.raw[0] = 200;  // damaged length byte: read as the capacity
    EXPECT_EQ(s.str(), "decXYZQQ");
    // Ten characters go into a capacity of eight, so the last two are dropped.
    s.assign("0123456789");
    EXPECT_EQ(s.str(), "01234567");
}

TEST(RecordLayout, DropRecordFieldsSitAtTheirOffsets) {
    std::array<uint8_t, sizeof(DropRecord)> image{};
    // Nothing checks the range here: the offset plus the byte count must stay within the image.
    auto put = [&](std::size_t at, std::initializer_list<uint8_t> bytes) {
        std::copy(bytes.begin(), bytes.end(), image.begin() + at);
    };
    put(0, {4, 'J', 'o', 'h', 'n'});
    put(1143, {0x10, 0x00});
    // Four bytes at an odd offset, so the record can have no alignment padding before this field.
    // Low byte first they give 0x0007a120, which is 500000.
    put(1173, {0x20, 0xa1, 0x07, 0x00});
    put(1184, {1});
    put(1193, {1});
    put(1283, {1});
    put(1306, {2});
    put(1315, {3});
    // 0xfffb must be sign-extended from 16 bits: it reads as -5, where an unsigned read would give
    // 65531.
    put(1317, {0xfb, 0xff});
    put(1319, {1});
    put(1383, {1});
    DropRecord d;
    std::memcpy(&d, image.data(), sizeof d);
    EXPECT_EQ(d.UserName.str(), "John");
    EXPECT_EQ(d.AccessLevel.get(), 16);
    EXPECT_EQ(d.UploadBytes.get(), 500000);
    EXPECT_EQ(d.KillFlag, 1);
    EXPECT_EQ(d.VipFlag, 1);
    EXPECT_EQ(d.PostedFlag, 1);
    EXPECT_EQ(d.PortNumber, 2);
    EXPECT_EQ(d.ConferenceNumber, 3);
    EXPECT_EQ(d.TimeLeft.get(), -5);
    EXPECT_EQ(d.AnsiFlag, 1);
    EXPECT_EQ(d.LocalFlag, 1);
}

TEST(RecordLayout, NodeConfigAndMessageBase) {
    std::array<uint8_t, sizeof(NodeConfig)> image{};
    // The length byte sits at the field's own offset and the text starts one byte later.
    image[532] = 3;
    std::memcpy(&image[533], "Bob", 3);
    image[1931] = 1;
    image[1932] = 'x';
    image[3673] = 1;
    image[3674] = 'y';
    image[5053] = 5;
    // Low byte first, so 0x20 then 0x03 reads as 0x320.
    image[5054] = 0x20;
    image[5055] = 0x03;
    auto n = std::make_unique<NodeConfig>();
    std::memcpy(n.get(), image.data(), sizeof *n);
    EXPECT_EQ(n->SysopName.str(), "Bob");
    EXPECT_EQ(ColourText(*n, 2).str(), "x");
    EXPECT_EQ(ColourText(*n, 6).str(), "y");
    EXPECT_EQ(n->CustomIrq, 5);
    EXPECT_EQ(n->CustomBase.get(), 0x320);

    std::array<uint8_t, sizeof(MessageHeader)> h{};
    h[146] = 100;
    // With 0x7f as the highest byte this is the largest signed 32-bit value; a reversed byte order
    // would make it negative.
    h[150] = 0xff; h[151] = 0xff; h[152] = 0xff; h[153] = 0x7f;
    MessageHeader m;
    std::memcpy(&m, h.data(), sizeof m);
    EXPECT_EQ(m.FirstLine.get(), 100);
    EXPECT_EQ(m.LastLine.get(), 0x7fffffff);
}

// The rest of the drop file's fields that the status bar and the session
// read, each at its offset in a hand-built image.
TEST(RecordLayout, DropRecordStatusBarFields) {
    std::array<uint8_t, sizeof(DropRecord)> image{};
    auto put = [&](std::size_t at, std::initializer_list<uint8_t> bytes) {
        std::copy(bytes.begin(), bytes.end(), image.begin() + at);
    };
    put(31, {2, 'a', 'l'});
    put(94, {5, '1', '2', ':', '3', '4'});
    put(103, {1, 'D'});
    put(112, {1, 'F'});
    put(121, {1, 'B'});
    // Both bytes are set, giving 1 + 256 = 257, so a read of one byte alone would be caught.
    put(1139, {1, 1});
    put(1141, {2, 0});
    put(1147, {3, 0});
    put(1149, {4, 0});
    put(1151, {5, 0});
    put(1157, {24, 0});
    put(1177, {0x40, 0x42, 0x0f, 0x00});
    put(1205, {3, 'c', 'o', 'm'});
    put(1251, {6, 0, 0, 0});
    put(1255, {7, 0, 0, 0});
    put(1260, {0xe8, 0x03});
    put(1262, {0xd0, 0x07});
    put(1264, {0xff, 0xff, 0xff, 0xff});
    put(1268, {0xfe, 0xff});
    put(1272, {8, 0, 0, 0});
    put(1276, {9, 0, 0, 0});
    put(1285, {1});
    // The set byte is the second one: 0x96 * 256 = 38400. The next value needs a third byte,
    // 0x0001c200 = 115200.
    put(1307, {0x00, 0x96, 0x00, 0x00});
    put(1311, {0x00, 0xc2, 0x01, 0x00});
    DropRecord d;
    std::memcpy(&d, image.data(), sizeof d);
    EXPECT_EQ(d.UserAltText.str(), "al");
    EXPECT_EQ(d.LastTime.str(), "12:34");
    EXPECT_EQ(d.LastDate.str(), "D");
    EXPECT_EQ(d.FirstDate.str(), "F");
    EXPECT_EQ(d.BirthDate.str(), "B");
    EXPECT_EQ(d.MessagesPosted.get(), 257);
    EXPECT_EQ(d.MessagesReceived.get(), 2);
    EXPECT_EQ(d.Calls.get(), 3);
    EXPECT_EQ(d.Uploads.get(), 4);
    EXPECT_EQ(d.Downloads.get(), 5);
    EXPECT_EQ(d.PageLength.get(), 24);
    EXPECT_EQ(d.DownloadBytes.get(), 1000000);
    EXPECT_EQ(d.UserComment.str(), "com");
    EXPECT_EQ(d.UploadWeek.get(), 6);
    EXPECT_EQ(d.DownloadWeek.get(), 7);
    EXPECT_EQ(d.TopUploadCps.get(), 1000);
    EXPECT_EQ(d.TopDownloadCps.get(), 2000);
    EXPECT_EQ(d.ByteCredit.get(), -1);
    EXPECT_EQ(d.FileCredit.get(), -2);
    EXPECT_EQ(d.UploadMonth.get(), 8);
    EXPECT_EQ(d.DownloadMonth.get(), 9);
    EXPECT_EQ(d.ChatFlag, 1);
    EXPECT_EQ(d.BaudRate.get(), 38400);
    EXPECT_EQ(d.LockRate.get(), 115200);

    // Written back, the record is the image again, reserved bytes and all.
    image[1145] = 0xaa;
    image[1384] = 0xbb;
    image[1703] = 0xcc;
    // The record is loaded again so that it holds the three marker bytes before one field is
    // changed.
    std::memcpy(&d, image.data(), sizeof d);
    d.TimeLeft.set(12);
    std::array<uint8_t, sizeof(DropRecord)> back{};
    std::memcpy(back.data(), &d, sizeof d);
    // The expected image gets the same two bytes by hand. Comparing the whole arrays then shows
    // that set(12) wrote its own field and left all other bytes alone.
    image[1317] = 12;
    image[1318] = 0;
    EXPECT_EQ(back, image);
}

TEST(RecordLayout, NodeConfigTextsAndColours) {
    std::array<uint8_t, sizeof(NodeConfig)> image{};
    image[1798] = 2;
    image[1799] = 'D';
    image[1800] = '\\';
    // The first four slots lie 11 bytes apart, but the last two sit in a separate block further
    // on, so one base and stride cannot reach all six.
    const std::size_t colourAt[6] = {1920, 1931, 1942, 1953, 3662, 3673};
    for (int i = 0; i < 6; ++i) {
        image[colourAt[i]] = 1;
        // Each slot holds its own one-based number as a digit, so a swapped or shifted index
        // returns the wrong digit.
        image[colourAt[i] + 1] = uint8_t('1' + i);
    }
    auto n = std::make_unique<NodeConfig>();
    std::memcpy(n.get(), image.data(), sizeof *n);
    EXPECT_EQ(n->DisplayDir.str(), "D\\");
    for (int i = 1; i <= 6; ++i) EXPECT_EQ(ColourText(*n, i).str(), std::string(1, char('0' + i))) << i;
}
