// A disk that fills during the save, as a file-size limit on the door: the
// message base stays exactly as it was, the door ends with 101, and the
// caller keeps the credit; a drop file that the limit cuts part-way is
// put back whole, never left half-written.
#include <sys/resource.h>

#include "tests/e2e/door_fixture.h"

using namespace door_test;

namespace {

// The limit is inherited through fork and exec; the test itself writes
// nothing while it is set.
std::unique_ptr<DoorProcess> StartLimited(const DoorOptions& options, rlim_t limit) {
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit limited{limit, saved.rlim_max};
    setrlimit(RLIMIT_FSIZE, &limited);
    auto door = std::make_unique<DoorProcess>(options);
    setrlimit(RLIMIT_FSIZE, &saved);
    return door;
}

TEST(DoorDiskFull, MessageBaseUnchangedExit101NoCharge) {
    struct Case {
        const char* name;
        int headers, linesEach;  // existing messages and their lines
    };
    // Many lines: the new lines cross the limit. Many headers: the lines
    // fit and the header does not, so the lines must be cut off again.
    for (Case c : {Case{"lines fail", 1, 40}, Case{"header fails", 30, 1}}) {
        DoorBbs bbs;
        std::vector<std::string> old;
        for (int m = 0; m < c.headers; ++m) {
            bbs.tree().AppendHeader("CONF1", Header("Earlier", m * c.linesEach, (m + 1) * c.linesEach - 1));
            for (int k = 0; k < c.linesEach; ++k) old.push_back("old line");
        }
        bbs.tree().WriteFile("CONF1/MSGBASE/MSGTEXT.DAT", TextLines(old));
        const auto headersBefore = bbs.File("CONF1/MSGBASE/HEADERS.DAT");
        const auto textBefore = bbs.File("CONF1/MSGBASE/MSGTEXT.DAT");
        const auto dropBefore = bbs.File("PCEDOOR.DA1");
        const rlim_t limit = rlim_t(std::max(headersBefore.size(), textBefore.size()) + 100);
        ASSERT_GT(limit, dropBefore.size()) << "the drop file's write-back must still fit";

        CallerLine line;
        auto door = StartLimited(bbs.Options({"-N1", "-K250000"}, &line), limit);
        ASSERT_TRUE(PostMessage(line, "Disk full", {"one", "two", "three"})) << c.name;
        EXPECT_EQ(door->Wait(15000), 101) << c.name << "\n" << door->LocalOutput();
        line.Drain();
        EXPECT_TRUE(line.Received().ends_with(Colours("\r\n|52Saving ... "))) << c.name;
        EXPECT_EQ(bbs.File("CONF1/MSGBASE/HEADERS.DAT"), headersBefore) << c.name;
        EXPECT_EQ(bbs.File("CONF1/MSGBASE/MSGTEXT.DAT"), textBefore) << c.name;
        const DropRecord after = bbs.ReadDrop();
        EXPECT_EQ(after.UploadBytes.get(), 1000000) << c.name;
        EXPECT_EQ(after.PostedFlag, 0) << c.name;

        // The base is still good for the next caller.
        CallerLine next;
        DoorProcess again(bbs.Options({"-N1", "-K250000"}, &next));
        ASSERT_TRUE(PostMessage(next, "After the disk was freed", {"fine"}));
        EXPECT_EQ(again.Wait(15000), 0) << c.name;
        std::string error;
        const auto base = ReadMessageBase(bbs.tree().Path("CONF1"), error);
        ASSERT_TRUE(base);
        EXPECT_TRUE(CheckMessageBase(*base).empty()) << c.name;
        EXPECT_EQ(base->headers.size(), std::size_t(c.headers + 1)) << c.name;
    }
}

// The limit falls inside the drop record: the charged record is written
// part-way (at 1250 bytes UploadBytes is lowered and PostedFlag is not),
// the record as it stood goes back, the message goes too, and the
// write-back at exit meets the same limit and says the file is unchanged.
TEST(DoorDiskFull, ADropRecordCutPartWayIsPutBackWhole) {
    for (rlim_t limit : {rlim_t(1200), rlim_t(1250)}) {
        SCOPED_TRACE(limit);
        DoorBbs bbs;
        bbs.tree().AppendHeader("CONF1", Header("Earlier", 0, 1));
        bbs.tree().WriteFile("CONF1/MSGBASE/MSGTEXT.DAT", TextLines({"old", "old"}));
        const auto headersBefore = bbs.File("CONF1/MSGBASE/HEADERS.DAT");
        const auto textBefore = bbs.File("CONF1/MSGBASE/MSGTEXT.DAT");
        const auto dropBefore = bbs.File("PCEDOOR.DA1");

        CallerLine line;
        auto door = StartLimited(bbs.Options({"-N1", "-K250000"}, &line), limit);
        ASSERT_TRUE(PostMessage(line, "Half a record", {"one"}));
        EXPECT_EQ(door->Wait(15000), 101) << door->LocalOutput();
        const std::string out = door->LocalOutput();
        for (const std::string text :
             {"PCEDOOR.DA1): the charge was not stored: writing it failed: File too large",
              "Nothing stored, nothing charged: HEADERS.DAT and MSGTEXT.DAT are as they were.",
              "PCEDOOR.DA1 was not updated (", "upload bytes 1000000, posted flag 0"})
            EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
        line.Drain();
        EXPECT_TRUE(line.Received().ends_with(Colours("\r\n|52Saving ... ")));
        EXPECT_EQ(bbs.File("PCEDOOR.DA1"), dropBefore);
        EXPECT_EQ(bbs.File("CONF1/MSGBASE/HEADERS.DAT"), headersBefore);
        EXPECT_EQ(bbs.File("CONF1/MSGBASE/MSGTEXT.DAT"), textBefore);
    }
}

}  // namespace
