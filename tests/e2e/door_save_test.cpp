// Saving: which conference's base the message goes to, where its lines
// start, the stops that leave everything as it was, and the charge.
#include <fcntl.h>
#include <unistd.h>

#include "tests/e2e/door_fixture.h"

using namespace door_test;

namespace {

struct SaveRow {
    const char* name;
    std::vector<std::string> conferences;  // CONFER.CFG, DOS paths on drive C:
    uint8_t conferenceNumber;
    std::string baseDir;                   // where the message base lives
    std::vector<std::pair<int32_t, int32_t>> headers;
    int existingLines;
    bool removeHeaders, removeText, partialHeader;
    int exitCode;
    int32_t expectedFirst;
    std::vector<std::string> localLines;
    // The door finds the fault before the caller types: the run ends there.
    bool beforeTyping = false;
};

std::ostream& operator<<(std::ostream& os, const SaveRow& r) { return os << r.name; }

class SaveTable : public ::testing::TestWithParam<SaveRow> {};

TEST_P(SaveTable, StoredWhereAndChargedOrNothingAtAll) {
    const SaveRow& row = GetParam();
    DoorBbs bbs;
    BbsTree& tree = bbs.tree();
    tree.WriteConferences(row.conferences);
    tree.CreateMessageBase(row.baseDir);
    for (auto [first, last] : row.headers) tree.AppendHeader(row.baseDir, Header("Earlier", first, last));
    std::vector<std::string> old;
    for (int i = 0; i < row.existingLines; ++i) old.push_back("old " + std::to_string(i));
    const std::string headersFile = row.baseDir + "/MSGBASE/HEADERS.DAT", textFile = row.baseDir + "/MSGBASE/MSGTEXT.DAT";
    tree.WriteFile(textFile, TextLines(old));
    if (row.partialHeader) {
        auto h = tree.ReadFile(headersFile);
        h.resize(h.size() + 77, 0);
        tree.WriteFile(headersFile, h);
    }
    if (row.removeHeaders) unlink(tree.Path(headersFile).c_str());
    if (row.removeText) unlink(tree.Path(textFile).c_str());
    DropRecord drop = SampleDropRecord();
    drop.ConferenceNumber = row.conferenceNumber;
    bbs.WriteDrop('1', drop);
    const auto headersBefore = tree.ReadFile(headersFile), textBefore = tree.ReadFile(textFile);

    CallerLine line;
    DoorProcess door(bbs.Options({"-N1", "-K250000"}, &line));
    if (!row.beforeTyping) {
        ASSERT_TRUE(PostMessage(line, "Where does it go", {"alpha", "beta"}));
    }
    ASSERT_EQ(door.Wait(15000), row.exitCode) << door.LocalOutput();
    line.Drain();
    for (const auto& text : row.localLines)
        EXPECT_NE(door.LocalOutput().find(text + "\n"), std::string::npos) << text << "\n" << door.LocalOutput();

    const DropRecord after = bbs.ReadDrop();
    if (row.exitCode != 0) {
        if (row.beforeTyping) {
            EXPECT_EQ(line.Received().find("Subject"), std::string::npos) << line.Received();
        } else {
            EXPECT_TRUE(line.Received().ends_with(Colours("\r\n|52Saving ... "))) << line.Received();
        }
        EXPECT_EQ(tree.ReadFile(headersFile), headersBefore);
        EXPECT_EQ(tree.ReadFile(textFile), textBefore);
        EXPECT_EQ(after.UploadBytes.get(), 1000000);
        EXPECT_EQ(after.PostedFlag, 0);
        return;
    }
    EXPECT_TRUE(line.Received().ends_with(Colours("|52Saving ... |52Saved! Credits taken.")));
    std::string error;
    const auto base = ReadMessageBase(tree.Path(row.baseDir), error);
    ASSERT_TRUE(base) << error;
    ASSERT_EQ(base->headers.size(), row.headers.size() + 1);
    const MessageHeader& h = base->headers.back();
    EXPECT_EQ(h.FirstLine.get(), row.expectedFirst);
    EXPECT_EQ(h.LastLine.get(), row.expectedFirst + 2);
    EXPECT_EQ(MessageText(*base, h), (std::vector<std::string>{"alpha", "beta", ""}));
    EXPECT_EQ(after.UploadBytes.get(), 750000);
    EXPECT_EQ(after.PostedFlag, 1);
    if (row.baseDir != "CONF1") {
        EXPECT_TRUE(bbs.File("CONF1/MSGBASE/HEADERS.DAT").empty());
    }
}

const std::vector<std::string> One = {"C:\\CONF1\\"};

INSTANTIATE_TEST_SUITE_P(
    Door, SaveTable,
    ::testing::Values(
        SaveRow{"EmptyBase", One, 1, "CONF1", {}, 0, false, false, false, 0, 0, {}},
        SaveRow{"AfterLastLine99", One, 1, "CONF1", {{90, 99}}, 100, false, false, false, 0, 100, {}},
        SaveRow{"OnlyTheLastHeaderCounts", One, 1, "CONF1", {{0, 500}, {90, 99}}, 501, false, false, false, 0, 100, {}},
        SaveRow{"ConferenceThreeWithBackslash", {"C:\\CONF1\\", "C:\\CONF2\\", "C:\\CONF3\\"}, 3, "CONF3", {}, 0,
                false, false, false, 0, 0, {}},
        SaveRow{"ConferenceThreeWithoutBackslash", {"C:\\CONF1\\", "C:\\CONF2", "C:\\CONF3"}, 3, "CONF3",
                {{0, 4}}, 5, false, false, false, 0, 5, {}},
        SaveRow{"ConferenceZero", One, 0, "CONF1", {}, 0, false, false, false, 100, 0, {}, true},
        SaveRow{"ConferenceBeyondTheEnd", One, 2, "CONF1", {}, 0, false, false, false, 100, 0, {}, true},
        SaveRow{"PartialHeaderRecord", One, 1, "CONF1", {{0, 1}}, 2, false, false, true, 100, 0, {}},
        SaveRow{"HeadersMissing", One, 1, "CONF1", {}, 0, true, false, false, 103, 0,
                {"Error: C:\\CONF1\\MSGBASE\\HEADERS.DAT"}, true},
        SaveRow{"BothMissing", One, 1, "CONF1", {}, 0, true, true, false, 103, 0,
                {"Error: C:\\CONF1\\MSGBASE\\HEADERS.DAT", "Error: C:\\CONF1\\MSGBASE\\MSGTEXT.DAT"}, true}),
    [](const ::testing::TestParamInfo<SaveRow>& r) { return std::string(r.param.name); });

// The entry's own ways into a save.
TEST(DoorSave, EmptyFirstLineSavesNothing) {
    DoorBbs bbs;
    CallerLine line;
    DoorProcess door(bbs.Options({"-N1", "-K250000"}, &line));
    ASSERT_TRUE(Type(line, SubjectPrompt(), "Nothing\r"));
    ASSERT_TRUE(Type(line, LinePrompt(1), "\r"));
    ASSERT_TRUE(Type(line, MenuPrompt(), "s"));
    ASSERT_EQ(door.Wait(15000), 0);
    line.Drain();
    EXPECT_TRUE(line.Received().ends_with(MenuPrompt() + "\r\n" + Colours("|52Aborting ...\r\n")));
    EXPECT_TRUE(bbs.File("CONF1/MSGBASE/HEADERS.DAT").empty());
    EXPECT_EQ(bbs.ReadDrop().UploadBytes.get(), 1000000);
}

TEST(DoorSave, FiftyLinesAreStoredOnce) {
    for (bool lastEmpty : {false, true}) {
        DoorBbs bbs;
        CallerLine line;
        DoorProcess door(bbs.Options({"-N1", "-K250000"}, &line));
        ASSERT_TRUE(Type(line, SubjectPrompt(), "Long one\r"));
        std::vector<std::string> lines;
        for (int k = 1; k <= 50; ++k) {
            lines.push_back(lastEmpty && k == 50 ? "" : "line " + std::to_string(k));
            ASSERT_TRUE(Type(line, LinePrompt(k), lines.back() + "\r"));
        }
        // After line 50 the menu comes once, with two line ends, text or not.
        ASSERT_TRUE(Type(line, "\r\n\r\n\r\n" + MenuPrompt(), "S"));
        ASSERT_EQ(door.Wait(15000), 0);
        line.Drain();
        EXPECT_TRUE(line.Received().ends_with(Colours("|52Saved! Credits taken.")));
        std::string error;
        const auto base = ReadMessageBase(bbs.tree().Path("CONF1"), error);
        ASSERT_TRUE(base);
        ASSERT_EQ(base->headers.size(), 1u);
        EXPECT_EQ(MessageText(*base, base->headers[0]), lines);
        EXPECT_EQ(bbs.ReadDrop().UploadBytes.get(), 750000);
    }
}

TEST(DoorSave, ThirtyCharacterNameIsKeptWhole) {
    DoorBbs bbs;
    DropRecord drop = SampleDropRecord();
    drop.UserName.assign("Abcdefghij Klmnopqrst Uvwxyz12");
    bbs.WriteDrop('1', drop);
    CallerLine line;
    DoorProcess door(bbs.Options({"-N1", "-K250000"}, &line));
    ASSERT_TRUE(PostMessage(line, "012345678901234567890123456789", {"x"}));
    ASSERT_EQ(door.Wait(15000), 0);
    std::string error;
    const auto base = ReadMessageBase(bbs.tree().Path("CONF1"), error);
    ASSERT_TRUE(base);
    ASSERT_EQ(base->headers.size(), 1u);
    EXPECT_EQ(base->headers[0].From.str(), "Abcdefghij Klmnopqrst Uvwxyz12");
    EXPECT_EQ(base->headers[0].Subject.str(), "012345678901234567890123456789");
    EXPECT_EQ(base->headers[0].Origin.str().size(), 24u);
}

}  // namespace

namespace {

// Another node holding the message base (its deny-write open is an OFD
// write lock) through every attempt: the save is refused and not charged.
TEST(DoorSave, BaseHeldByAnotherNodeIsRefusedUncharged) {
    DoorBbs bbs;
    const int fd = open(bbs.tree().Path("CONF1/MSGBASE/MSGTEXT.DAT").c_str(), O_RDWR);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &lock), 0);

    CallerLine line;
    DoorProcess door(bbs.Options({"-N1", "-K250000"}, &line));
    ASSERT_TRUE(PostMessage(line, "Held", {"waiting"}));
    EXPECT_EQ(door.Wait(15000), 103);
    close(fd);
    EXPECT_NE(door.LocalOutput().find("Error: C:\\CONF1\\MSGBASE\\MSGTEXT.DAT\n"), std::string::npos)
        << door.LocalOutput();
    EXPECT_EQ(door.LocalOutput().find("HEADERS.DAT\n"), std::string::npos);
    EXPECT_TRUE(bbs.File("CONF1/MSGBASE/HEADERS.DAT").empty());
    EXPECT_TRUE(bbs.File("CONF1/MSGBASE/MSGTEXT.DAT").empty());
    EXPECT_EQ(bbs.ReadDrop().UploadBytes.get(), 1000000);
    EXPECT_EQ(bbs.ReadDrop().PostedFlag, 0);
}

}  // namespace
