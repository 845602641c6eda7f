// Appending a message to a message base: where its lines go (never over
// an existing line), what the header says, the damaged indexes that are
// refused, and that every failure is undone newest step first.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "door/message_append.h"
#include "platform/files/record_file.h"
#include "tests/support/temp_dir.h"
#include "tests/support/whole_file_lock.h"
#include "tools/bbs_files/bbs_tree.h"
#include "door/message_base_check.h"

namespace {

MessageHeader OldHeader(int32_t first, int32_t last) {
    MessageHeader h{};
    h.To.assign("EALL");
    h.From.assign("Somebody Before");
    h.Subject.assign("older post");
    h.FirstLine.set(first);
    h.LastLine.set(last);
    return h;
}

std::vector<uint8_t> Lines(int count) {
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i) lines.push_back("old " + std::to_string(i));
    return TextLineBytes(lines);
}

class MessageBaseFixture : public ::testing::Test {
public:
    TempDir temp;
    BbsTree tree{temp.path()};
    const std::string headersFile = "CONF/MSGBASE/HEADERS.DAT";
    const std::string textFile = "CONF/MSGBASE/MSGTEXT.DAT";
    std::vector<std::string> text = {"Line one", "Line two", ""};

    void SetUp() override { tree.CreateMessageBase("CONF"); }
    std::string Dir() const { return MessageBaseDirectory(tree.Path("CONF")); }
    AppendResult Append(ChargeStep charge = nullptr, int heldWaitMillis = HeldBaseWaitMillis) {
        return AppendMessage(Dir(), NewMessage{"Ann Caller", "Test subject", text.data(), int(text.size())}, charge,
                             heldWaitMillis);
    }
    void WriteHeaders(const std::vector<MessageHeader>& headers) {
        std::vector<uint8_t> bytes;
        for (const auto& h : headers) {
            auto b = RecordBytes(h);
            bytes.insert(bytes.end(), b.begin(), b.end());
        }
        tree.WriteFile(headersFile, bytes);
    }
};

struct NextIndexCase {
    const char* name;
    std::vector<std::pair<int32_t, int32_t>> headers;  // FirstLine, LastLine
    int existingLines;
    int32_t expectedFirst;
};

void PrintTo(const NextIndexCase& c, std::ostream* os) { *os << c.name; }

class NextIndex : public MessageBaseFixture, public ::testing::WithParamInterface<NextIndexCase> {};

TEST_P(NextIndex, LinesFollowTheLastHeaderAndTheHeaderNamesThem) {
    const NextIndexCase& c = GetParam();
    std::vector<MessageHeader> headers;
    for (auto [first, last] : c.headers) headers.push_back(OldHeader(first, last));
    WriteHeaders(headers);
    tree.WriteFile(textFile, Lines(c.existingLines));

    const AppendResult r = Append();
    ASSERT_EQ(r.error, 0);

    std::string error;
    const auto base = ReadMessageBase(tree.Path("CONF"), error);
    ASSERT_TRUE(base) << error;
    ASSERT_EQ(base->headers.size(), headers.size() + 1);
    const MessageHeader& h = base->headers.back();
    EXPECT_EQ(h.To.str(), "EALL");
    EXPECT_EQ(h.From.str(), "Ann Caller");
    EXPECT_EQ(h.Subject.str(), "Test subject");
    EXPECT_EQ(h.Origin.str(), "Tollnote 0.3 by Quilm   ");
    EXPECT_EQ(h.AuxText.str(), "n/a");
    EXPECT_EQ(h.Zero143, (std::array<uint8_t, 3>{0, 0, 0}));
    EXPECT_EQ(h.FirstLine.get(), c.expectedFirst);
    EXPECT_EQ(h.LastLine.get(), c.expectedFirst + 2);  // the index of its last line
    EXPECT_EQ(MessageText(*base, h), text);
    EXPECT_EQ(base->lines.size(), std::size_t(c.expectedFirst) + 3);
    // Every line that was there is untouched.
    const auto old = Lines(c.existingLines);
    const auto now = tree.ReadFile(textFile);
    ASSERT_GE(now.size(), old.size());
    EXPECT_TRUE(std::equal(old.begin(), old.end(), now.begin()));
}

INSTANTIATE_TEST_SUITE_P(
    MessageBase, NextIndex,
    ::testing::Values(
        NextIndexCase{"EmptyBase", {}, 0, 0},
        NextIndexCase{"LastLine99", {{90, 99}}, 100, 100},
        // The later of the last header's LastLine + 1 and the end of the
        // file: an earlier, longer message or a last header pointing back
        // never gets its lines written over.
        NextIndexCase{"EarlierLongerMessageIsNotWrittenOver", {{0, 500}, {90, 99}}, 501, 501},
        NextIndexCase{"LastLineMinusOneStartsAtTheEnd", {{0, 4}, {5, -1}}, 5, 5},
        NextIndexCase{"LinesNoHeaderNamesAreKept", {{0, 4}}, 9, 9},
        NextIndexCase{"BeyondTheEndLeavesAGap", {{0, 9}}, 5, 10},
        NextIndexCase{"OneMessagePastTheEndIsStillAGap", {{0, 54}}, 5, 55},
        // Indexes are 32-bit: nothing wraps at 16 bits.
        NextIndexCase{"PastSixteenBits", {{32760, 32767}}, 32768, 32768}),
    [](const ::testing::TestParamInfo<NextIndexCase>& row) { return std::string(row.param.name); });

TEST_F(MessageBaseFixture, APartialLastLineIsNotWrittenOver) {
    auto old = Lines(3);
    old.resize(old.size() + 40, 0x55);
    tree.WriteFile(textFile, old);
    ASSERT_EQ(Append().error, 0);
    const auto now = tree.ReadFile(textFile);
    EXPECT_EQ(now.size(), 7 * sizeof(TextLine));
    EXPECT_TRUE(std::equal(old.begin(), old.end(), now.begin()));
    std::string error;
    const auto base = ReadMessageBase(tree.Path("CONF"), error);
    ASSERT_TRUE(base);
    EXPECT_EQ(base->headers.back().FirstLine.get(), 4);
    EXPECT_EQ(MessageText(*base, base->headers.back()), text);
}

// A last header whose lines would start before the file or more than one
// message (50 lines) past its end: a damaged base, and nothing is written.
TEST_F(MessageBaseFixture, DamagedIndexesAreRefusedUntouched) {
    struct Case {
        int32_t lastLine;
        int existingLines;
    };
    for (Case c : {Case{50000000, 3}, Case{0x7FFFFFFF, 3}, Case{-2, 3}, Case{INT32_MIN, 0}, Case{55, 5}}) {
        SCOPED_TRACE(c.lastLine);
        WriteHeaders({OldHeader(0, 2), OldHeader(3, c.lastLine)});
        tree.WriteFile(textFile, Lines(c.existingLines));
        const auto headersBefore = tree.ReadFile(headersFile), textBefore = tree.ReadFile(textFile);
        const AppendResult r = Append();
        EXPECT_EQ(r.error, 100);
        EXPECT_EQ(r.failed, SaveStep::Index);
        EXPECT_EQ(r.lastLine, c.lastLine);
        EXPECT_EQ(r.textRecords, c.existingLines);
        EXPECT_EQ(tree.ReadFile(headersFile), headersBefore);
        EXPECT_EQ(tree.ReadFile(textFile), textBefore);
    }
}

TEST_F(MessageBaseFixture, TwoSavesInARowLeaveNoGap) {
    ASSERT_EQ(Append().error, 0);
    ASSERT_EQ(Append().error, 0);
    std::string error;
    const auto base = ReadMessageBase(tree.Path("CONF"), error);
    ASSERT_TRUE(base);
    ASSERT_EQ(base->headers.size(), 2u);
    EXPECT_EQ(base->headers[1].FirstLine.get(), 3);
    EXPECT_EQ(base->lines.size(), 6u);
    EXPECT_TRUE(CheckMessageBase(*base).empty());
}

TEST_F(MessageBaseFixture, DirectoryWithAndWithoutBackslash) {
    EXPECT_EQ(MessageBaseDirectory("C:\\PCE\\CONF1"), "C:\\PCE\\CONF1\\MSGBASE\\");
    EXPECT_EQ(MessageBaseDirectory("C:\\PCE\\CONF1\\"), "C:\\PCE\\CONF1\\MSGBASE\\");
    EXPECT_EQ(MessageBaseDirectory(""), "MSGBASE\\");
}

TEST_F(MessageBaseFixture, PartialHeaderRecordStopsWith100AndTouchesNothing) {
    WriteHeaders({OldHeader(0, 1)});
    auto headers = tree.ReadFile(headersFile);
    headers.resize(headers.size() + 20, 0x55);
    tree.WriteFile(headersFile, headers);
    tree.WriteFile(textFile, Lines(2));

    EXPECT_EQ(Append().error, 100);
    EXPECT_EQ(tree.ReadFile(headersFile), headers);
    EXPECT_EQ(tree.ReadFile(textFile), Lines(2));
}

TEST_F(MessageBaseFixture, MissingFilesFailAtOnceEachNamed) {
    struct Case {
        bool removeHeaders, removeText;
    };
    for (Case c : {Case{true, false}, Case{false, true}, Case{true, true}}) {
        tree.CreateMessageBase("CONF");
        if (c.removeHeaders) unlink(tree.Path(headersFile).c_str());
        if (c.removeText) unlink(tree.Path(textFile).c_str());
        const auto start = std::chrono::steady_clock::now();
        const AppendResult r = Append();
        EXPECT_EQ(r.error, 103);
        EXPECT_EQ(r.headersNotOpened, c.removeHeaders);
        EXPECT_EQ(r.textNotOpened, c.removeText);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500))
            << "a missing file is not waited for";
        if (!c.removeHeaders) {
            EXPECT_TRUE(tree.ReadFile(headersFile).empty());
        }
        if (!c.removeText) {
            EXPECT_TRUE(tree.ReadFile(textFile).empty());
        }
    }
}

// Another node's deny-write open is an OFD write lock on the file.
int HoldLocked(const std::string& path) { return LockWholeFile(path, F_WRLCK); }

TEST_F(MessageBaseFixture, AFileHeldThroughAllAttemptsIsNotWritten) {
    for (const std::string& held : {headersFile, textFile}) {
        const int fd = HoldLocked(tree.Path(held));
        const AppendResult r = Append(nullptr, 300);
        close(fd);
        EXPECT_EQ(r.error, 103);
        EXPECT_EQ(r.headersNotOpened, held == headersFile);
        EXPECT_EQ(r.textNotOpened, held == textFile);
        EXPECT_TRUE(tree.ReadFile(headersFile).empty());
        EXPECT_TRUE(tree.ReadFile(textFile).empty());
    }
}

// A slow disk under several saving nodes holds the base for seconds.
TEST_F(MessageBaseFixture, AFileHeldForSecondsIsWaitedFor) {
    for (const std::string& held : {headersFile, textFile}) {
        const int fd = HoldLocked(tree.Path(held));
        std::thread release([fd] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            close(fd);
        });
        const AppendResult r = Append();
        release.join();
        EXPECT_EQ(r.error, 0) << held;
    }
    std::string error;
    const auto base = ReadMessageBase(tree.Path("CONF"), error);
    ASSERT_TRUE(base);
    EXPECT_EQ(base->headers.size(), 2u);
    EXPECT_TRUE(CheckMessageBase(*base).empty());
}

// A full disk, as a file-size limit in a child: the write past it fails.
int AppendUnderLimit(MessageBaseFixture& f, rlim_t limit) {
    const pid_t pid = fork();
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit r{limit, limit};
        setrlimit(RLIMIT_FSIZE, &r);
        _exit(f.Append().error);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(MessageBaseFixture, AFailedWriteLeavesBothFilesAsTheyWere) {
    struct Case {
        const char* name;
        int headers, lines;  // existing records; the limit falls just past the larger file
        int orphans = 0;     // lines after the last message: the new lines go after them
    };
    // Lines bigger: the second new line crosses the limit. Headers bigger:
    // the lines fit, the header does not, and the lines must go again; behind
    // orphan lines, the cut-back leaves them as they were.
    for (Case c : {Case{.name = "lines fail", .headers = 1, .lines = 40},
                   Case{.name = "header fails", .headers = 30, .lines = 30},
                   Case{.name = "header fails after lines behind orphans", .headers = 30, .lines = 30, .orphans = 4}}) {
        std::vector<MessageHeader> headers;
        for (int i = 0; i < c.headers; ++i)
            headers.push_back(OldHeader(i * (c.lines / c.headers), (i + 1) * (c.lines / c.headers) - 1));
        WriteHeaders(headers);
        tree.WriteFile(textFile, Lines(c.lines + c.orphans));
        const auto headersBefore = tree.ReadFile(headersFile), textBefore = tree.ReadFile(textFile);
        const rlim_t limit = rlim_t(std::max(headersBefore.size(), textBefore.size()) + 100);

        EXPECT_EQ(AppendUnderLimit(*this, limit), 101) << c.name;
        EXPECT_EQ(tree.ReadFile(headersFile), headersBefore) << c.name;
        EXPECT_EQ(tree.ReadFile(textFile), textBefore) << c.name;
    }
}

// The charge runs once the header is on disk. Not charged: the header
// goes, then the lines. Not known: the message stays, as it may be paid.
TEST_F(MessageBaseFixture, AFailedChargeIsUndoneOnlyWhenItIsKnownNotToBeOnDisk) {
    struct Case {
        ChargeState state;
        bool stored;
    };
    for (Case c : {Case{ChargeState::NotCharged, false}, Case{ChargeState::Unknown, true}}) {
        WriteHeaders({OldHeader(0, 1)});
        tree.WriteFile(textFile, Lines(2));
        const auto headersBefore = tree.ReadFile(headersFile), textBefore = tree.ReadFile(textFile);
        static ChargeState answer;
        answer = c.state;
        const AppendResult r = Append([] { return ChargeResult{101, answer, "no room"}; });
        EXPECT_EQ(r.error, 101);
        EXPECT_EQ(r.failed, SaveStep::Charge);
        EXPECT_EQ(r.headerKept, c.stored);
        EXPECT_FALSE(r.strayLines);
        std::string error;
        const auto base = ReadMessageBase(tree.Path("CONF"), error);
        ASSERT_TRUE(base);
        EXPECT_TRUE(CheckMessageBase(*base).empty());
        if (c.stored) {
            ASSERT_EQ(base->headers.size(), 2u);
            EXPECT_EQ(MessageText(*base, base->headers[1]), text);
        } else {
            EXPECT_EQ(tree.ReadFile(headersFile), headersBefore);
            EXPECT_EQ(tree.ReadFile(textFile), textBefore);
        }
    }
}

}  // namespace
