// A save hit by every fault a node can meet, on the real binary under
// strace: a kill at entry to each write, sync, truncate and close of the
// save and of the write-back at exit, on the plain path and on each undo
// path; failing writes, syncs, truncates and reads. Afterwards the base
// passes the check tool, the drop file is compared byte for byte, and a
// charge never stands without its message; a message stands uncharged
// only in the window between the header's write and the charge's.
#include <signal.h>

#include <set>
#include <tuple>

#include "tests/e2e/door_fixture.h"
#include "tests/support/syscall_trace.h"

using namespace door_test;

namespace {

const std::vector<std::string> Typed = {"first line", "second line"};  // and the empty line that ends them
constexpr int32_t Credit = 1000000, Price = 250000;

// What a run left on disk.
enum class Outcome {
    Nothing,           // no message, no charge
    FreeMessage,       // the message stored, not charged
    StoredAndCharged,  // the message stored, the charge in the drop file
};

const char* OutcomeName(Outcome o) {
    switch (o) {
    case Outcome::Nothing: return "nothing";
    case Outcome::FreeMessage: return "a free message";
    case Outcome::StoredAndCharged: return "stored and charged";
    }
    return "?";
}

// One call of the door's: the occurrence-th `syscall` on `file`.
struct CallRef {
    const char* syscall;
    const char* file;
    int occurrence;
};

std::string Name(const CallRef& c) {
    return std::string(c.syscall) + " #" + std::to_string(c.occurrence) + " on " + c.file;
}

struct Fault {
    CallRef at;
    const char* action;  // "error=ENOSPC", "error=EIO"
};

// A BBS whose conference already holds one message of two lines, and the
// state of its files before the run.
class FaultyBbs {
public:
    FaultyBbs() {
        bbs_.tree().AppendHeader("CONF1", Header("Earlier caller", 0, 1));
        bbs_.tree().WriteFile("CONF1/MSGBASE/MSGTEXT.DAT", TextLines({"old one", "old two"}));
        headers_ = bbs_.File("CONF1/MSGBASE/HEADERS.DAT");
        text_ = bbs_.File("CONF1/MSGBASE/MSGTEXT.DAT");
        drop_ = bbs_.File("PCEDOOR.DA1");
    }

    struct Run {
        std::optional<int> code;
        std::string local, received;
        std::vector<TracedCall> calls;
    };

    // One save under strace with the given injections, logged.
    Run Save(const std::vector<Injection>& faults) {
        const std::string log = bbs_.tree().root() + "/../trace-" + std::to_string(runs_++) + ".log";
        CallerLine line;
        DoorProcess door(UnderStrace(bbs_.Options({"-N1", "-K" + std::to_string(Price)}, &line), faults, log));
        Run run;
        EXPECT_TRUE(PostMessage(line, "Fault", Typed));
        run.code = door.Wait(30000);
        line.Drain();
        run.local = door.LocalOutput();
        run.received = line.Received();
        run.calls = ReadTrace(log);
        return run;
    }

    // The base is consistent, no old line was written over, and the drop
    // file holds byte for byte what the outcome says (its minutes left are
    // 60, or 59 once a clock minute has passed).
    void ExpectOnDisk(Outcome outcome) {
        SCOPED_TRACE(OutcomeName(outcome));
        std::string error;
        const auto base = ReadMessageBase(bbs_.tree().Path("CONF1"), error);
        ASSERT_TRUE(base) << error;
        EXPECT_EQ(CheckMessageBase(*base), std::vector<std::string>{});
        DoorOptions check;
        check.program = std::string(TOLLNOTE_BUILD_DIR) + "/tollnote-msgbase";
        check.args = {"check", bbs_.tree().Path("CONF1")};
        const DoorResult checked = RunDoor(check, 15000);
        EXPECT_EQ(checked.exitCode, 0) << checked.localOutput;

        const auto text = bbs_.File("CONF1/MSGBASE/MSGTEXT.DAT");
        ASSERT_GE(text.size(), text_.size());
        EXPECT_TRUE(std::equal(text_.begin(), text_.end(), text.begin())) << "an old line was written over";
        const auto headers = bbs_.File("CONF1/MSGBASE/HEADERS.DAT");
        if (outcome == Outcome::Nothing) {
            EXPECT_EQ(headers, headers_);
        } else {
            ASSERT_EQ(base->headers.size(), 2u);
            EXPECT_TRUE(std::equal(headers_.begin(), headers_.end(), headers.begin()));
            auto lines = Typed;
            lines.push_back("");
            EXPECT_EQ(MessageText(*base, base->headers[1]), lines);
        }

        std::vector<uint8_t> expected = drop_;
        if (outcome == Outcome::StoredAndCharged) {
            DropRecord charged = DropFromBytes(drop_);
            charged.UploadBytes.set(Credit - Price);
            charged.PostedFlag = 1;
            expected = RecordBytes(charged);
        }
        const auto drop = bbs_.File("PCEDOOR.DA1");
        ASSERT_EQ(drop.size(), drop_.size());
        DropRecord after = DropFromBytes(drop), want = DropFromBytes(expected);
        EXPECT_TRUE(after.TimeLeft.get() == 60 || after.TimeLeft.get() == 59) << after.TimeLeft.get();
        after.TimeLeft = want.TimeLeft;
        EXPECT_EQ(RecordBytes(after), RecordBytes(want));
    }

    // "Saved!" reaches the caller only once both the message and its
    // charge are on disk.
    static void ExpectSavedOnlyWhenCharged(const Run& run, Outcome outcome) {
        if (run.received.find("Saved!") != std::string::npos) {
            EXPECT_EQ(outcome, Outcome::StoredAndCharged) << "the caller read \"Saved!\"";
        }
    }

private:
    DoorBbs bbs_;
    std::vector<uint8_t> headers_, text_, drop_;
    int runs_ = 0;
};

// The injections for the faults, each numbered from a run (on a BBS of its
// own) that met the faults before it. strace takes one injection per kind
// of call, so no two faults may share one.
std::vector<Injection> Numbered(const std::vector<Fault>& faults) {
    std::vector<Injection> injections;
    for (const Fault& f : faults) {
        for (const Injection& earlier : injections)
            EXPECT_NE(earlier.syscall, f.at.syscall) << "strace injects one fault per kind of call";
        FaultyBbs probe;
        const auto calls = probe.Save(injections).calls;
        const int when = WhenOf(calls, f.at.syscall, f.at.file, f.at.occurrence);
        EXPECT_GT(when, 0) << "the run makes no " << Name(f.at);
        injections.push_back({f.at.syscall, when, f.action});
    }
    return injections;
}

// ---------------------------------------------------------------------------
// Kill points: the door dies at entry to the call, before it runs.

struct KillRow {
    const char* name;
    std::vector<Fault> faults;  // failures injected before the kill, to reach an undo path
    CallRef kill;
    Outcome expected;
};

std::ostream& operator<<(std::ostream& os, const KillRow& r) { return os << r.name; }

const Fault LineWriteFails{{"pwrite64", "MSGTEXT.DAT", 2}, "error=ENOSPC"};
const Fault HeaderWriteFails{{"pwrite64", "HEADERS.DAT", 1}, "error=ENOSPC"};
const Fault HeaderSyncFails{{"fdatasync", "HEADERS.DAT", 1}, "error=EIO"};
const Fault ChargeWriteFails{{"pwrite64", "PCEDOOR.DA1", 1}, "error=ENOSPC"};
const Fault ChargeSyncFails{{"fdatasync", "PCEDOOR.DA1", 1}, "error=EIO"};
const Fault WriteBackFails{{"pwrite64", "PCEDOOR.DA1", 2}, "error=ENOSPC"};
const Fault WriteBackSyncFails{{"fdatasync", "PCEDOOR.DA1", 2}, "error=EIO"};

// Each file's first close is the look at the base before the caller types.
const std::vector<KillRow> KillRows = {
    // The plain save, then the write-back at exit.
    {"FirstLineWrite", {}, {"pwrite64", "MSGTEXT.DAT", 1}, Outcome::Nothing},
    {"SecondLineWrite", {}, {"pwrite64", "MSGTEXT.DAT", 2}, Outcome::Nothing},
    {"LastLineWrite", {}, {"pwrite64", "MSGTEXT.DAT", 3}, Outcome::Nothing},
    {"LinesSync", {}, {"fdatasync", "MSGTEXT.DAT", 1}, Outcome::Nothing},
    {"HeaderWrite", {}, {"pwrite64", "HEADERS.DAT", 1}, Outcome::Nothing},
    {"HeaderSync", {}, {"fdatasync", "HEADERS.DAT", 1}, Outcome::FreeMessage},
    {"ChargeWrite", {}, {"pwrite64", "PCEDOOR.DA1", 1}, Outcome::FreeMessage},
    {"ChargeSync", {}, {"fdatasync", "PCEDOOR.DA1", 1}, Outcome::StoredAndCharged},
    {"LinesClose", {}, {"close", "MSGTEXT.DAT", 2}, Outcome::StoredAndCharged},
    {"HeadersClose", {}, {"close", "HEADERS.DAT", 2}, Outcome::StoredAndCharged},
    {"WriteBack", {}, {"pwrite64", "PCEDOOR.DA1", 2}, Outcome::StoredAndCharged},
    {"WriteBackSync", {}, {"fdatasync", "PCEDOOR.DA1", 2}, Outcome::StoredAndCharged},
    // The drop file stays open from the start to the end: the node's lock.
    {"NodeReleased", {}, {"close", "PCEDOOR.DA1", 1}, Outcome::StoredAndCharged},
    // A line fails: the lines are cut back.
    {"LinesCut", {LineWriteFails}, {"ftruncate", "MSGTEXT.DAT", 1}, Outcome::Nothing},
    {"LinesCutSync", {LineWriteFails}, {"fdatasync", "MSGTEXT.DAT", 1}, Outcome::Nothing},
    {"LinesCloseAfterCut", {LineWriteFails}, {"close", "MSGTEXT.DAT", 2}, Outcome::Nothing},
    // The header fails: the header is cut back, then the lines.
    {"HeaderCutAfterFailedWrite", {HeaderWriteFails}, {"ftruncate", "HEADERS.DAT", 1}, Outcome::Nothing},
    {"HeaderCutSync", {HeaderWriteFails}, {"fdatasync", "HEADERS.DAT", 1}, Outcome::Nothing},
    {"LinesCutAfterHeader", {HeaderWriteFails}, {"ftruncate", "MSGTEXT.DAT", 1}, Outcome::Nothing},
    {"LinesCutSyncAfterHeader", {HeaderWriteFails}, {"fdatasync", "MSGTEXT.DAT", 2}, Outcome::Nothing},
    {"HeadersCloseAfterCut", {HeaderWriteFails}, {"close", "HEADERS.DAT", 2}, Outcome::Nothing},
    {"WriteBackAfterFailedSave", {HeaderWriteFails}, {"fdatasync", "PCEDOOR.DA1", 1}, Outcome::Nothing},
    // The header was written but its sync failed: it stands until it is cut.
    {"HeaderCutAfterFailedSync", {HeaderSyncFails}, {"ftruncate", "HEADERS.DAT", 1}, Outcome::FreeMessage},
    {"LinesCutAfterFailedSync", {HeaderSyncFails}, {"ftruncate", "MSGTEXT.DAT", 1}, Outcome::Nothing},
    // The charge fails: the record as it stood goes back, then the header
    // is cut, then the lines.
    {"PutBackSync", {ChargeWriteFails}, {"fdatasync", "PCEDOOR.DA1", 1}, Outcome::FreeMessage},
    {"PutBackRead", {ChargeWriteFails}, {"pread64", "PCEDOOR.DA1", 2}, Outcome::FreeMessage},
    {"HeaderCutAfterCharge", {ChargeWriteFails}, {"ftruncate", "HEADERS.DAT", 1}, Outcome::FreeMessage},
    {"HeaderCutSyncAfterCharge", {ChargeWriteFails}, {"fdatasync", "HEADERS.DAT", 2}, Outcome::Nothing},
    {"LinesCutAfterCharge", {ChargeWriteFails}, {"ftruncate", "MSGTEXT.DAT", 1}, Outcome::Nothing},
    // The charged record was written but not synced: until it is put back
    // it stands, with its message.
    {"PutBackAfterFailedSync", {ChargeSyncFails}, {"pwrite64", "PCEDOOR.DA1", 2}, Outcome::StoredAndCharged},
    {"HeaderCutAfterFailedChargeSync", {ChargeSyncFails}, {"ftruncate", "HEADERS.DAT", 1}, Outcome::FreeMessage},
    // The write-back at exit fails: the charged record of the save goes back.
    {"WriteBackPutBackSync", {WriteBackFails}, {"fdatasync", "PCEDOOR.DA1", 2}, Outcome::StoredAndCharged},
    {"WriteBackPutBack", {WriteBackSyncFails}, {"pwrite64", "PCEDOOR.DA1", 3}, Outcome::StoredAndCharged},
};

class KillPoint : public ::testing::TestWithParam<KillRow> {};

TEST_P(KillPoint, NeverAChargeWithoutItsMessage) {
    const KillRow& row = GetParam();
    std::vector<Fault> faults = row.faults;
    faults.push_back({row.kill, "signal=SIGKILL"});
    const std::vector<Injection> injections = Numbered(faults);
    FaultyBbs bbs;
    const auto run = bbs.Save(injections);
    ASSERT_EQ(run.code, 128 + SIGKILL) << run.local;
    ASSERT_FALSE(run.calls.empty());
    EXPECT_EQ(run.calls.back().syscall, row.kill.syscall) << "killed elsewhere than at " << Name(row.kill);
    EXPECT_EQ(run.calls.back().file, row.kill.file) << "killed elsewhere than at " << Name(row.kill);
    bbs.ExpectOnDisk(row.expected);
    FaultyBbs::ExpectSavedOnlyWhenCharged(run, row.expected);
}

INSTANTIATE_TEST_SUITE_P(DoorSaveFaults, KillPoint, ::testing::ValuesIn(KillRows),
                         [](const ::testing::TestParamInfo<KillRow>& r) { return std::string(r.param.name); });

// The plain rows cover every write, sync, truncate and close that a save
// and its write-back make on the three files: a call added to either shows
// here until the table has its row.
TEST(DoorSaveFaults, EveryCallOfAPlainSaveIsAKillPoint) {
    FaultyBbs bbs;
    const auto run = bbs.Save({});
    ASSERT_EQ(run.code, 0) << run.local;
    std::set<std::tuple<std::string, std::string, int>> made, covered;
    std::map<std::pair<std::string, std::string>, int> seen;
    bool saving = false;
    for (const TracedCall& c : run.calls) {
        if (c.file != "MSGTEXT.DAT" && c.file != "HEADERS.DAT" && c.file != "PCEDOOR.DA1") continue;
        const int n = ++seen[{c.syscall, c.file}];
        if (c.syscall == "pwrite64" && c.file == "MSGTEXT.DAT") saving = true;
        if (saving && c.syscall != "pread64") made.insert({c.syscall, c.file, n});
    }
    for (const KillRow& row : KillRows)
        if (row.faults.empty()) covered.insert({row.kill.syscall, row.kill.file, row.kill.occurrence});
    EXPECT_EQ(made, covered);
}

// ---------------------------------------------------------------------------
// Injected failures: the run ends with its code, the sysop reads what is on
// disk, and the disk holds just that.

struct FailureRow {
    const char* name;
    std::vector<Fault> faults;
    int exitCode;
    Outcome expected;
    bool callerReadSaved;                 // the failure came after the save
    std::vector<std::string> sysopLines;  // each appears in the local output
};

std::ostream& operator<<(std::ostream& os, const FailureRow& r) { return os << r.name; }

const std::string Undone = "Nothing stored, nothing charged: HEADERS.DAT and MSGTEXT.DAT are as they were.";

const std::vector<FailureRow> FailureRows = {
    {"LineWrite", {LineWriteFails}, 101, Outcome::Nothing, false,
     {"I/O error 101 (disk write error): C:\\CONF1\\MSGBASE\\MSGTEXT.DAT (", "writing the message's lines failed: "
      "No space left on device", Undone}},
    {"LinesSync", {{{"fdatasync", "MSGTEXT.DAT", 1}, "error=EIO"}}, 101, Outcome::Nothing, false,
     {"writing the message's lines failed: Input/output error", Undone}},
    {"HeaderWrite", {HeaderWriteFails}, 101, Outcome::Nothing, false,
     {"HEADERS.DAT (", "writing the message's header failed: No space left on device", Undone}},
    {"HeaderSync", {HeaderSyncFails}, 101, Outcome::Nothing, false, {"writing the message's header failed", Undone}},
    {"ChargeWrite", {ChargeWriteFails}, 101, Outcome::Nothing, false,
     {"PCEDOOR.DA1 (", "the charge was not stored: writing it failed: No space left on device", Undone}},
    {"ChargeSync", {ChargeSyncFails}, 101, Outcome::Nothing, false,
     {"the charge was not stored: flushing it to disk failed: Input/output error", Undone}},
    // An undo that fails is reported as it is.
    {"HeaderCut", {HeaderWriteFails, {{"ftruncate", "HEADERS.DAT", 1}, "error=EIO"}}, 101, Outcome::Nothing, false,
     {"Not charged, and the message may be stored: C:\\CONF1\\MSGBASE\\HEADERS.DAT could not be cut back "
      "(Input/output error) and may be damaged. Check the base: tollnote-msgbase check "}},
    {"HeaderCutAfterSync", {HeaderSyncFails, {{"ftruncate", "HEADERS.DAT", 1}, "error=EIO"}}, 101,
     Outcome::FreeMessage, false, {"Not charged, and the message may be stored"}},
    {"LinesCut", {HeaderWriteFails, {{"ftruncate", "MSGTEXT.DAT", 1}, "error=EIO"}}, 101, Outcome::Nothing, false,
     {"Nothing stored, nothing charged; C:\\CONF1\\MSGBASE\\MSGTEXT.DAT could not be cut back (Input/output "
      "error) and may keep lines of no message"}},
    {"LinesCutSync", {LineWriteFails, {{"fdatasync", "MSGTEXT.DAT", 1}, "error=EIO"}}, 101, Outcome::Nothing, false,
     {"MSGTEXT.DAT could not be cut back (Input/output error)"}},
    // The charge's outcome unknown: the message stays, and the write-back
    // at exit, which works, charges it.
    {"ChargeUnknown", {ChargeSyncFails, {{"pread64", "PCEDOOR.DA1", 2}, "error=EIO"}}, 101,
     Outcome::StoredAndCharged, false,
     {"The message is stored; whether it is charged is not known", "PCEDOOR.DA1 was updated"}},
    // The write-back at exit fails after a good save: the save's charge stays.
    {"WriteBack", {WriteBackFails}, 101, Outcome::StoredAndCharged, true,
     {"PCEDOOR.DA1 was not updated (", "writing it failed: No space left on device): "
      "it holds the record as it stood before, upload bytes 750000, posted flag 1"}},
    {"WriteBackSync", {WriteBackSyncFails}, 101, Outcome::StoredAndCharged, true,
     {"flushing it to disk failed: Input/output error): it holds the record as it stood before"}},
    {"WriteBackUnknown", {WriteBackSyncFails, {{"pread64", "PCEDOOR.DA1", 2}, "error=EIO"}}, 101,
     Outcome::StoredAndCharged, true, {"PCEDOOR.DA1 may be damaged ("}},
    // The record put back reads back whole, but its flush failed: what the
    // BBS will read after a crash is not known either.
    {"WriteBackPutBackUnsynced", {WriteBackFails, {{"fdatasync", "PCEDOOR.DA1", 2}, "error=EIO"}}, 101,
     Outcome::StoredAndCharged, true,
     {"PCEDOOR.DA1 may be damaged (", "writing it failed: No space left on device): the record as it stood could "
      "not be put back for certain"}},
};

class InjectedFailure : public ::testing::TestWithParam<FailureRow> {};

TEST_P(InjectedFailure, UndoneOrReportedAsItIs) {
    const FailureRow& row = GetParam();
    FaultyBbs bbs;
    const auto run = bbs.Save(Numbered(row.faults));
    EXPECT_EQ(run.code, row.exitCode) << run.local;
    for (const auto& text : row.sysopLines) EXPECT_NE(run.local.find(text), std::string::npos) << text << "\n" << run.local;
    bbs.ExpectOnDisk(row.expected);
    FaultyBbs::ExpectSavedOnlyWhenCharged(run, row.expected);
    const std::string seen = row.callerReadSaved ? "|52Saving ... |52Saved! Credits taken." : "\r\n|52Saving ... ";
    EXPECT_TRUE(run.received.ends_with(Colours(seen))) << run.received;
}

INSTANTIATE_TEST_SUITE_P(DoorSaveFaults, InjectedFailure, ::testing::ValuesIn(FailureRows),
                         [](const ::testing::TestParamInfo<FailureRow>& r) { return std::string(r.param.name); });

// ---------------------------------------------------------------------------
// The caller reads "Saved!" and the node dies that instant, at entry to its
// next write to the line: the message is there and so is its charge.
TEST(DoorSaveFaults, KilledTheMomentSavedReachesTheCaller) {
    const std::string calls = FileCalls + ",writev";
    const auto run = [&](DoorBbs& bbs, const std::vector<Injection>& faults, const std::string& log,
                         std::string& received) {
        CallerLine line;
        DoorProcess door(UnderStrace(bbs.Options({"-N1", "-K250000"}, &line), faults, log, calls, 40));
        EXPECT_TRUE(PostMessage(line, "Killed", {"gone"}));
        const auto code = door.Wait(30000);
        line.Drain();
        received = line.Received();
        return code;
    };
    // Which writev carries "Saved!", from a run that is not killed.
    DoorBbs probe;
    const std::string probeLog = probe.tree().root() + "/../probe.log";
    std::string received;
    ASSERT_EQ(run(probe, {}, probeLog, received), 0);
    int writes = 0, savedAt = 0;
    for (const TracedCall& c : ReadTrace(probeLog)) {
        if (c.syscall != "writev") continue;
        ++writes;
        if (c.line.find("Saved!") != std::string::npos) savedAt = writes;
    }
    ASSERT_GT(savedAt, 0);

    DoorBbs bbs;
    const auto dropBefore = bbs.File("PCEDOOR.DA1");
    EXPECT_EQ(run(bbs, {{"writev", savedAt + 1, "signal=SIGKILL"}}, "", received), 128 + SIGKILL);
    EXPECT_TRUE(received.ends_with(Colours("|52Saving ... |52Saved!"))) << received;

    std::string error;
    const auto base = ReadMessageBase(bbs.tree().Path("CONF1"), error);
    ASSERT_TRUE(base) << error;
    EXPECT_TRUE(CheckMessageBase(*base).empty());
    ASSERT_EQ(base->headers.size(), 1u);
    EXPECT_EQ(MessageText(*base, base->headers[0]), (std::vector<std::string>{"gone", ""}));
    DropRecord charged = DropFromBytes(dropBefore);
    charged.UploadBytes.set(750000);
    charged.PostedFlag = 1;
    DropRecord after = DropFromBytes(bbs.File("PCEDOOR.DA1"));
    EXPECT_TRUE(after.TimeLeft.get() == 60 || after.TimeLeft.get() == 59);
    after.TimeLeft = charged.TimeLeft;
    EXPECT_EQ(RecordBytes(after), RecordBytes(charged));
    EXPECT_EQ(bbs.File("PCEDOOR.DA1").size(), dropBefore.size());
}

}  // namespace
