// Saving: which conference's base the message goes to, where its lines
// start, the stops that leave everything as it was, and the charge.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/e2e/door_fixture.h"
#include "tests/e2e/session_fixture.h"

using namespace door_test;

namespace {

// The default conference list of a row: one conference, so that the default number 1 picks it and
// the default base directory CONF1 matches it.
const std::vector<std::string> One = {"C:\\CONF1\\"};

// One save, or one refusal, and what it must leave behind. The defaults describe a save into an
// empty base that succeeds, so a row names only what differs; designated initializers must keep
// the order of the fields here.
struct SaveRow {
    const char* name;
    std::vector<std::string> conferences = One;  // CONFER.CFG, DOS paths on drive C:
    // Counts from 1: with three conferences 3 picks CONF3, while 0 and, with the single default
    // conference, 2 are refused with exit code 100.
    uint8_t conferenceNumber = 1;
    // Has to be the directory that the picked entry of conferences leads to, because the test
    // creates the base here and looks for the new message here.
    std::string baseDir = "CONF1";                // where the message base lives
    // First and last line of each message already stored, counted from 0 with the last one
    // included; the pairs need not agree with existingLines, which is how a row describes an odd
    // base.
    std::vector<std::pair<int32_t, int32_t>> headers{};
    int existingLines = 0;
    bool removeHeaders = false, removeText = false, partialHeader = false;
    int exitCode = 0;
    // Looked at only when exitCode is 0.
    int32_t expectedFirst = 0;
    // Each is searched for with a line end after it, so an entry must match up to the end of its
    // output line.
    std::vector<std::string> localLines{};
    // The door finds the fault before the caller types: the run ends there.
    bool beforeTyping = false;
};

// GoogleTest prints a parameter through this operator when a test fails; without it the row would
// appear as raw bytes.
std::ostream& operator<<(std::ostream& os, const SaveRow& r) { return os << r.name; }

class SaveTable : public ::testing::TestWithParam<SaveRow> {};

// Builds the base from the row, takes a copy of both files, runs the door once and then goes one
// of two ways: a nonzero exit code demands unchanged files and an unchanged charge, while zero
// demands exactly one new message, old lines kept, and the price taken.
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
    // 77 extra zero bytes after the whole headers leave the file ending in the middle of a record.
    if (row.partialHeader) {
        auto h = tree.ReadFile(headersFile);
        h.resize(h.size() + 77, 0);
        tree.WriteFile(headersFile, h);
    }
    // The files are removed after all writing, since a later WriteFile would put them back.
    if (row.removeHeaders) unlink(tree.Path(headersFile).c_str());
    if (row.removeText) unlink(tree.Path(textFile).c_str());
    DropRecord drop = SampleDropRecord();
    // The drop record is how the door learns the caller's conference; the '1' passed to WriteDrop
    // goes with the -N1 on the command line.
    drop.ConferenceNumber = row.conferenceNumber;
    bbs.WriteDrop('1', drop);
    // Taken once the row's damage is done and before the door starts, so a refused run is measured
    // against the damaged base and not against a good one.
    const auto headersBefore = tree.ReadFile(headersFile), textBefore = tree.ReadFile(textFile);

    CallerLine line;
    DoorProcess door(bbs.Options({"-N1", "-K250000"}, &line));
    // A door that refuses at the start never shows its prompts, so posting a message to it could
    // only fail.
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
            // The missing subject prompt is the proof that the caller was turned away before
            // typing anything.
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
    const auto textAfter = tree.ReadFile(textFile);
    // The size comes first because std::equal reads as many bytes from textAfter as textBefore
    // has, and would run past the end of a shorter file.
    ASSERT_GE(textAfter.size(), textBefore.size());
    EXPECT_TRUE(std::equal(textBefore.begin(), textBefore.end(), textAfter.begin())) << "an old line was written over";
    std::string error;
    const auto base = ReadMessageBase(tree.Path(row.baseDir), error);
    ASSERT_TRUE(base) << error;
    // One more header than before; this must hold before back() can be taken for the new message.
    ASSERT_EQ(base->headers.size(), row.headers.size() + 1);
    const MessageHeader& h = base->headers.back();
    EXPECT_EQ(h.FirstLine.get(), row.expectedFirst);
    // The two typed lines and the empty line that ended the entry make three, and the last line is
    // included: a message starting at 100 ends at 102.
    EXPECT_EQ(h.LastLine.get(), row.expectedFirst + 2);
    EXPECT_EQ(MessageText(*base, h), (std::vector<std::string>{"alpha", "beta", ""}));
    EXPECT_EQ(after.UploadBytes.get(), 750000);
    EXPECT_EQ(after.PostedFlag, 1);
    // A message meant for another conference must not have landed in the first one.
    if (row.baseDir != "CONF1") {
        EXPECT_TRUE(bbs.File("CONF1/MSGBASE/HEADERS.DAT").empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Door, SaveTable,
    ::testing::Values(
        SaveRow{.name = "EmptyBase"},
        SaveRow{.name = "AfterLastLine99", .headers = {{90, 99}}, .existingLines = 100, .expectedFirst = 100},
        // An earlier header reaching further: its lines are not written over.
        SaveRow{.name = "EarlierLongerMessageIsNotWrittenOver",
                .headers = {{0, 500}, {90, 99}},
                .existingLines = 501,
                .expectedFirst = 501},
        SaveRow{.name = "LastHeaderPointingBack", .headers = {{0, 4}, {0, -1}}, .existingLines = 5, .expectedFirst = 5},
        SaveRow{.name = "ConferenceThreeWithBackslash",
                .conferences = {"C:\\CONF1\\", "C:\\CONF2\\", "C:\\CONF3\\"},
                .conferenceNumber = 3,
                .baseDir = "CONF3"},
        SaveRow{.name = "ConferenceThreeWithoutBackslash",
                .conferences = {"C:\\CONF1\\", "C:\\CONF2", "C:\\CONF3"},
                .conferenceNumber = 3,
                .baseDir = "CONF3",
                .headers = {{0, 4}},
                .existingLines = 5,
                .expectedFirst = 5},
        SaveRow{.name = "ConferenceZero", .conferenceNumber = 0, .exitCode = 100, .beforeTyping = true},
        SaveRow{.name = "ConferenceBeyondTheEnd", .conferenceNumber = 2, .exitCode = 100, .beforeTyping = true},
        SaveRow{.name = "PartialHeaderRecord",
                .headers = {{0, 1}},
                .existingLines = 2,
                .partialHeader = true,
                .exitCode = 100,
                .beforeTyping = true},
        SaveRow{.name = "HeadersMissing",
                .removeHeaders = true,
                .exitCode = 103,
                .localLines = {"Error: C:\\CONF1\\MSGBASE\\HEADERS.DAT"},
                .beforeTyping = true},
        SaveRow{.name = "BothMissing",
                .removeHeaders = true,
                .removeText = true,
                .exitCode = 103,
                .localLines = {"Error: C:\\CONF1\\MSGBASE\\HEADERS.DAT", "Error: C:\\CONF1\\MSGBASE\\MSGTEXT.DAT"},
                .beforeTyping = true}),
    [](const ::testing::TestParamInfo<SaveRow>& r) { return std::string(r.param.name); });

// A damaged base (the last header's lines before the file or more than one
// message past its end, or a partial last header) is refused with 100
// before the caller types a word, nothing written and nothing charged, and
// every such refusal reads the same for caller and sysop.
struct DamageCase {
    const char* name;
    int32_t lastLine;
    int partialBytes = 0;  // of a header torn off at the end of HEADERS.DAT
    // The exact words expected between "damaged: " and the line end in the sysop's output.
    std::string damage;
};

// Holds the wording for both damage tests, so a refusal before typing and one at the save cannot
// drift apart. Call it after the door has ended; it drains the line itself, so the caller's output
// is complete when it returns.
void ExpectDamageRefused(DoorBbs& bbs, DoorProcess& door, CallerLine& line, const std::string& damage) {
    const std::string out = door.LocalOutput();
    EXPECT_NE(out.find("I/O error 100 (disk read error): C:\\CONF1\\MSGBASE\\HEADERS.DAT (" +
                       bbs.tree().Path("CONF1/MSGBASE/HEADERS.DAT") + "): damaged: " + damage + "\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Nothing stored, nothing charged. Check the base: tollnote-msgbase check "), std::string::npos)
        << out;
    line.Drain();
    EXPECT_TRUE(line.Received().ends_with(Colours("|52Not stored: the message base is damaged. Nothing was charged.\r\n")))
        << line.Received();
}

TEST(DoorSave, DamagedBaseIsRefusedBeforeTheCallerTypes) {
    const DamageCase cases[] = {
        {.name = "FarPastTheEnd",
         .lastLine = 50000000,
         .damage = "its last header ends at line 50000000, and MSGTEXT.DAT holds 2 lines"},
        {.name = "LargestLine",
         .lastLine = 0x7FFFFFFF,
         .damage = "its last header ends at line 2147483647, and MSGTEXT.DAT holds 2 lines"},
        {.name = "BeforeTheStart",
         .lastLine = -5,
         .damage = "its last header ends at line -5, and MSGTEXT.DAT holds 2 lines"},
        {.name = "OneMessagePastTheEnd",
         .lastLine = 2 + 50,
         .damage = "its last header ends at line 52, and MSGTEXT.DAT holds 2 lines"},
        {.name = "PartialLastHeader",
         .lastLine = 3,
         .partialBytes = 100,
         .damage = "it ends with a partial record (100 bytes)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DoorBbs bbs;
        bbs.tree().AppendHeader("CONF1", Header("Earlier", 0, 1));
        bbs.tree().AppendHeader("CONF1", Header("Damaged", 2, c.lastLine));
        if (c.partialBytes) {
            auto h = bbs.File("CONF1/MSGBASE/HEADERS.DAT");
            // Takes off the whole second header and gives back its first partialBytes bytes, so
            // the earlier header stays whole and the file ends with 100 bytes of a torn one.
            h.resize(h.size() - sizeof(MessageHeader) + std::size_t(c.partialBytes));
            bbs.tree().WriteFile("CONF1/MSGBASE/HEADERS.DAT", h);
        }
        bbs.tree().WriteFile("CONF1/MSGBASE/MSGTEXT.DAT", TextLines({"old", "old"}));
        const auto headersBefore = bbs.File("CONF1/MSGBASE/HEADERS.DAT");
        const auto textBefore = bbs.File("CONF1/MSGBASE/MSGTEXT.DAT");
        const auto dropBefore = bbs.File("PCEDOOR.DA1");

        CallerLine line;
        DoorProcess door(bbs.Options({"-N1", "-K250000"}, &line));
        // Nothing is typed: the door has to end by itself, and one still waiting for a subject
        // fails here.
        EXPECT_EQ(door.Wait(15000), 100) << door.LocalOutput();
        ExpectDamageRefused(bbs, door, line, c.damage);
        EXPECT_EQ(line.Received().find("Subject"), std::string::npos) << line.Received();
        EXPECT_EQ(bbs.File("CONF1/MSGBASE/HEADERS.DAT"), headersBefore);
        EXPECT_EQ(bbs.File("CONF1/MSGBASE/MSGTEXT.DAT"), textBefore);
        const DropRecord after = bbs.ReadDrop();
        EXPECT_EQ(after.UploadBytes.get(), 1000000);
        EXPECT_EQ(after.PostedFlag, 0);
        // Only the size is compared, not the bytes, because the minutes left in the record may
        // change during a run.
        EXPECT_EQ(bbs.File("PCEDOOR.DA1").size(), dropBefore.size());
    }
}

// Damage that comes while the caller types (another program tears the last
// header) is refused at the save in the same words.
TEST(DoorSave, BaseDamagedWhileTheCallerTypesIsRefusedTheSameWay) {
    DoorBbs bbs;
    bbs.tree().AppendHeader("CONF1", Header("Earlier", 0, 1));
    bbs.tree().WriteFile("CONF1/MSGBASE/MSGTEXT.DAT", TextLines({"old", "old"}));
    CallerLine line;
    DoorProcess door(bbs.Options({"-N1", "-K250000"}, &line));
    // The subject prompt shows that the look at the base before typing has passed, so damage done
    // from here on can be met only at the save.
    ASSERT_TRUE(Type(line, SubjectPrompt(), "Torn meanwhile\r"));
    auto h = bbs.File("CONF1/MSGBASE/HEADERS.DAT");
    // 40 zero bytes after one whole header; the refusal below must name the same 40.
    h.resize(h.size() + 40, 0);
    bbs.tree().WriteFile("CONF1/MSGBASE/HEADERS.DAT", h);
    ASSERT_TRUE(Type(line, LinePrompt(1), "lost?\r"));
    ASSERT_TRUE(Type(line, LinePrompt(2), "\r"));
    ASSERT_TRUE(line.WaitFor(MenuPrompt()));
    line.Send("S");
    EXPECT_EQ(door.Wait(15000), 100) << door.LocalOutput();
    ExpectDamageRefused(bbs, door, line, "it ends with a partial record (40 bytes)");
    EXPECT_TRUE(line.Received().ends_with(
        Colours("|52Saving ... |52Not stored: the message base is damaged. Nothing was charged.\r\n")));
    // The torn bytes must still be there: the door neither cuts them off nor completes the record.
    EXPECT_EQ(bbs.File("CONF1/MSGBASE/HEADERS.DAT"), h);
    EXPECT_EQ(bbs.ReadDrop().UploadBytes.get(), 1000000);
}

// The entry's own ways into a save.
TEST(DoorSave, EmptyFirstLineSavesNothing) {
    DoorBbs bbs;
    CallerLine line;
    DoorProcess door(bbs.Options({"-N1", "-K250000"}, &line));
    ASSERT_TRUE(Type(line, SubjectPrompt(), "Nothing\r"));
    ASSERT_TRUE(Type(line, LinePrompt(1), "\r"));
    // Lower-case here, where the other tests send "S". With no line of text the save turns into an
    // abort, which still ends with exit code 0.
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
    // 10 + 1 + 10 + 1 + 8 characters make 30; the subject below is 30 digits long, so a field that
    // loses its last character shows in either.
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
// write lock) through the whole wait of 30 seconds, which the clocks run
// 50 times faster through: the save is refused and not charged.
TEST(DoorSave, BaseHeldByAnotherNodeIsRefusedUncharged) {
    DoorBbs bbs;
    // Taken before the door starts, yet the caller can still type the whole message: the lock
    // stands in the way of the save, not of the earlier look at the base.
    session_e2e::HeldLock held(bbs.tree().Path("CONF1/MSGBASE/MSGTEXT.DAT"));
    ASSERT_TRUE(held.held());

    CallerLine line;
    DoorOptions o = bbs.Options({"-N1", "-K250000"}, &line);
    // Must change the options before the process starts. At 50 times the speed the 30 seconds pass
    // in about 0.6, well inside the 15 seconds allowed below.
    FasterClocks(o);
    DoorProcess door(o);
    ASSERT_TRUE(PostMessage(line, "Held", {"waiting"}));
    EXPECT_EQ(door.Wait(15000), 103);
    // Released only after the door has ended, so the save never had a chance to get the file.
    held.Release();
    EXPECT_NE(door.LocalOutput().find("Error: C:\\CONF1\\MSGBASE\\MSGTEXT.DAT\n"), std::string::npos)
        << door.LocalOutput();
    EXPECT_NE(door.LocalOutput().find("MSGTEXT.DAT (" + bbs.tree().Path("CONF1/MSGBASE/MSGTEXT.DAT") +
                                      "): held by another node through the whole wait\n"),
              std::string::npos)
        << door.LocalOutput();
    // Only the file that was held may be listed as an error; naming HEADERS.DAT as well would send
    // the sysop to the wrong file.
    EXPECT_EQ(door.LocalOutput().find("HEADERS.DAT\n"), std::string::npos);
    EXPECT_TRUE(bbs.File("CONF1/MSGBASE/HEADERS.DAT").empty());
    EXPECT_TRUE(bbs.File("CONF1/MSGBASE/MSGTEXT.DAT").empty());
    EXPECT_EQ(bbs.ReadDrop().UploadBytes.get(), 1000000);
    EXPECT_EQ(bbs.ReadDrop().PostedFlag, 0);
}

// The wait for a held base still ends at once on a signal or a lost line:
// nothing is written yet, so nothing is lost.
TEST(DoorSave, WaitForAHeldBaseEndsOnASignalOrALostLine) {
    for (bool hangUp : {false, true}) {
        SCOPED_TRACE(hangUp ? "line lost" : "SIGTERM");
        DoorBbs bbs;
        // This time the headers are held, where the test above holds the text file.
        session_e2e::HeldLock held(bbs.tree().Path("CONF1/MSGBASE/HEADERS.DAT"));
        ASSERT_TRUE(held.held());
        CallerLine line;
        // The clocks run at normal speed here, so the full wait would take 30 real seconds, and an
        // end within the 5 seconds below can come only from the signal or the lost line.
        DoorProcess door(bbs.Options({"-N1", "-K250000"}, &line));
        ASSERT_TRUE(PostMessage(line, "Held", {"waiting"}));
        ASSERT_TRUE(line.WaitFor(Colours("|52Saving ... "), 15000));
        // The text "Saving ... " comes before the wait, so the pause gives the door time to reach
        // it; the check that follows shows that it is held there and has not already given up.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ASSERT_TRUE(door.Running()) << "the door waits for the base";
        if (hangUp)
            line.Hangup();
        else
            door.Signal(SIGTERM);
        // A lost line ends the run with 99, SIGTERM with 1.
        EXPECT_EQ(door.Wait(5000), hangUp ? 99 : 1) << door.LocalOutput();
        held.Release();
        EXPECT_TRUE(bbs.File("CONF1/MSGBASE/HEADERS.DAT").empty());
        EXPECT_TRUE(bbs.File("CONF1/MSGBASE/MSGTEXT.DAT").empty());
        EXPECT_EQ(bbs.ReadDrop().UploadBytes.get(), 1000000);
    }
}

// A signal while the charge waits for the drop file (another program holds
// it) is acted on only once the charge is settled: here it cannot be made,
// so the stored message is taken back. Never a message left without its
// charge because a signal cut the charge short.
TEST(DoorSave, ASignalDuringTheChargeWaitsForItsOutcome) {
    // Steers the door into the gap between the stored header and its charge, sends SIGTERM there,
    // and expects the message to be gone and the drop record uncharged once the door has ended.
    DoorBbs bbs;
    CallerLine line;
    DoorProcess door(bbs.Options({"-N1", "-K250000"}, &line));
    ASSERT_TRUE(Type(line, SubjectPrompt(), "Held drop\r"));
    ASSERT_TRUE(Type(line, LinePrompt(1), "charged or not at all\r"));
    ASSERT_TRUE(Type(line, LinePrompt(2), "\r"));
    ASSERT_TRUE(line.WaitFor(MenuPrompt()));
    // Taken only when the menu is up, so that it blocks the charge and not the door's start, and
    // before "S" is sent, so that the charge cannot slip through.
    session_e2e::HeldLock held(bbs.tree().Path("PCEDOOR.DA1"));
    ASSERT_TRUE(held.held());
    line.Send("S");
    // The header is on disk: the door is at the charge, retrying the drop file.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // A signal sent before the header is on disk would meet the save too early and test nothing
    // about the charge, so the file is polled every 5 ms, for 10 seconds at most.
    while (bbs.File("CONF1/MSGBASE/HEADERS.DAT").empty() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(bbs.File("CONF1/MSGBASE/HEADERS.DAT").empty());
    door.Signal(SIGTERM);
    const auto code = door.Wait(10000);
    // The lock outlives the door, so the charge fails for certain and the outcome does not depend
    // on timing.
    held.Release();
    ASSERT_TRUE(code.has_value());
    // 1 is the code of a run that SIGTERM ended during the wait for the base; here any other code
    // will do, as long as the run got to the end of the charge.
    EXPECT_NE(*code, 1) << "the signal ended the run in the middle of the charge\n" << door.LocalOutput();
    // The loop above saw this file filled, so finding it empty now proves that the header was cut
    // back, not that it was never written.
    EXPECT_TRUE(bbs.File("CONF1/MSGBASE/HEADERS.DAT").empty()) << door.LocalOutput();
    EXPECT_TRUE(bbs.File("CONF1/MSGBASE/MSGTEXT.DAT").empty());
    EXPECT_EQ(bbs.ReadDrop().UploadBytes.get(), 1000000);
    EXPECT_EQ(bbs.ReadDrop().PostedFlag, 0);
}

}  // namespace
