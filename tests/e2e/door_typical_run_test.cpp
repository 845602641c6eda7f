// The typical run: node 1, -N1 -K250000, a remote caller who posts three
// lines ended by an empty fourth; every byte the caller receives and the
// three BBS files afterwards, exactly.
#include "tests/e2e/door_fixture.h"

using namespace door_test;

namespace {

std::vector<uint8_t> ExpectedHeader() {
    // Hand-placed at the offsets the BBS reads, independent of the struct.
    std::vector<uint8_t> h(154, 0);
    auto put = [&](std::size_t at, std::string_view text) {
        h[at] = uint8_t(text.size());
        std::memcpy(&h[at + 1], text.data(), text.size());
    };
    put(0, "EALL");
    put(31, "Test Caller");
    put(62, "Hello all");
    put(93, "Tollnote 0.3 by Quilm   ");
    put(118, "n/a");
    const uint8_t first[4] = {0, 0, 0, 0}, last[4] = {3, 0, 0, 0};
    std::memcpy(&h[146], first, 4);
    std::memcpy(&h[150], last, 4);
    return h;
}

}  // namespace

TEST(DoorTypicalRun, CallerBytesAndFilesExactly) {
    DoorBbs bbs;
    const auto dropBefore = bbs.File("PCEDOOR.DA1");
    CallerLine line;
    DoorProcess door(bbs.Options({"-N1", "-K250000"}, &line));

    ASSERT_TRUE(Type(line, SubjectPrompt(), "Hello all\r"));
    ASSERT_TRUE(Type(line, LinePrompt(1), "First line\r"));
    ASSERT_TRUE(Type(line, LinePrompt(2), "Second line\r"));
    ASSERT_TRUE(Type(line, LinePrompt(3), "Third line\r"));
    ASSERT_TRUE(Type(line, LinePrompt(4), "\r"));
    ASSERT_TRUE(Type(line, MenuPrompt(), "S"));
    ASSERT_EQ(door.Wait(20000), 0) << door.LocalOutput();
    line.Drain();

    EXPECT_EQ(line.Received(), TypicalRunCallerBytes());

    EXPECT_EQ(bbs.File("CONF1/MSGBASE/HEADERS.DAT"), ExpectedHeader());
    EXPECT_EQ(bbs.File("CONF1/MSGBASE/MSGTEXT.DAT"),
              TextLines({"First line", "Second line", "Third line", ""}));

    // The drop file comes back with the charge, the posted flag and the
    // minutes left; every other byte as the BBS wrote it.
    auto dropAfter = bbs.File("PCEDOOR.DA1");
    ASSERT_EQ(dropAfter.size(), dropBefore.size());
    const DropRecord after = DropFromBytes(dropAfter);
    EXPECT_EQ(after.UploadBytes.get(), 750000);
    EXPECT_EQ(after.PostedFlag, 1);
    EXPECT_GE(after.TimeLeft.get(), 59);
    EXPECT_LE(after.TimeLeft.get(), 60);
    auto expectedDrop = dropBefore;
    const uint8_t credit[4] = {0xb0, 0x71, 0x0b, 0x00};  // 750000
    std::memcpy(&expectedDrop[1173], credit, 4);
    expectedDrop[1283] = 1;
    expectedDrop[1317] = dropAfter[1317];
    expectedDrop[1318] = dropAfter[1318];
    EXPECT_EQ(dropAfter, expectedDrop);
}
