// The door's run from the credit check to its end, in local mode on a
// scratch BBS, with fuzzed keys at the node's keyboard: the subject
// prompt, the message editor and its Abort/Continue/List/Save menu, the
// inactivity watchdog once the keys run out. The run may also end by a
// hang-up (SIGHUP after a chosen key: the session's stop through
// StopWithError), and the exit path's write-back may meet a file-size
// limit below the drop file's size (a disk that fills at the end).
//
// - The run ends with one of the codes a BBS knows for these ends: 0
//   (saved, aborted, no subject, too little credit), 98 (inactive), 99
//   (hang-up), 101 (the write-back failed).
// - The drop file holds exactly the record as read, charged exactly when
//   the message was stored, however the run ended, unless the sysop was
//   told it may be damaged: a failed write-back puts back what stood.
// - A stored message is the editor's lines, at most 50 of at most 73
//   characters (control characters are text too, as the BBS keeps them),
//   under a subject of 1 to 30 characters; the base stays consistent. A message not stored leaves
//   the base byte for byte as it was.
// - The run log has one line, with the run's exit code; a failed
//   write-back is in it, and the exit code says so. (Syslog's copy: the
//   limit at exit cuts the log file's line as it cuts the drop file.)
// - No descriptor, lock or pending signal is left once the run has ended.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "console/local_keys.h"
#include "console/text_helpers.h"
#include "door/door_main.h"
#include "door/door_state.h"
#include "door/message_base_check.h"
#include "door/message_base_records.h"
#include "door/program_start.h"
#include "platform/process/clock.h"
#include "platform/process/program_exit.h"
#include "platform/process/wait.h"
#include "session/program_arguments.h"
#include "session/session_state.h"
#include "tests/fuzz/support/fuzz_check.h"
#include "tests/fuzz/support/fuzz_input.h"
#include "tests/fuzz/support/leftovers.h"
#include "tests/fuzz/support/program_end.h"
#include "tests/fuzz/support/scratch_dir.h"
#include "tests/fuzz/support/screen_state.h"
#include "tests/fuzz/support/syslog_capture.h"
#include "tools/bbs_files/bbs_tree.h"

namespace {

using Bytes = std::vector<uint8_t>;

ClockTime StillClock() { return ClockTime{12, 30}; }
int64_t JumpingClock() {
    static int64_t now = 0;
    return now += 1000;
}
int NoWait(WaitSet&) { return 0; }

// The node's keyboard: the input's keys, then nothing. With a hang-up
// planned, the keyboard goes quiet at that key and the signal arrives.
struct Keyboard {
    std::string keys;
    std::size_t next = 0;
    std::size_t hangUpAt = std::string::npos;
    bool hungUp = false;
};
Keyboard keyboard;

bool FuzzKeyPressed() {
    if (keyboard.next == keyboard.hangUpAt && !keyboard.hungUp && !ProgramEnding()) {
        keyboard.hungUp = true;
        raise(SIGHUP);
    }
    return keyboard.next < keyboard.keys.size() && keyboard.next < keyboard.hangUpAt;
}
uint8_t FuzzReadByte() { return uint8_t(keyboard.keys[keyboard.next++]); }
int NoFd() { return -1; }
int NoTimeout() { return -1; }
const LocalKeySource FuzzKeys{FuzzKeyPressed, FuzzReadByte, NoFd, NoTimeout};

// The limit meets the exit path only: installed as an exit handler after
// the session's, it runs before the write-back.
rlimit savedLimit{};
rlim_t exitLimit = 0;
void LimitFileSizeAtExit() {
    rlimit limit = savedLimit;
    limit.rlim_cur = exitLimit;
    setrlimit(RLIMIT_FSIZE, &limit);
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        // The door's signal handling, but libFuzzer keeps its own for the
        // signals that stop it.
        struct sigaction kept[3] {};
        const int stops[3] = {SIGINT, SIGQUIT, SIGTERM};
        for (int i = 0; i < 3; ++i) sigaction(stops[i], nullptr, &kept[i]);
        InstallSignalHandling();
        for (int i = 0; i < 3; ++i) sigaction(stops[i], &kept[i], nullptr);
        OverrideClocks(StillClock, JumpingClock);
        OverrideWait(NoWait);
        OverrideLocalKeys(&FuzzKeys);
        getrlimit(RLIMIT_FSIZE, &savedLimit);
        return true;
    }();
    FUZZ_CHECK(ready);
    FUZZ_CHECK(PendingSignal() == 0);
    FuzzInput in(data, size);
    const std::string root = EmptyScratchDir() + "/bbs";
    const std::string logPath = ScratchDir() + "/run.log";
    const int descriptorsBefore = OpenDescriptors();

    const uint8_t mode = in.Byte();
    const bool hangUp = mode & 1, limitAtExit = mode & 2;
    const std::string cost = IntToStr(in.Pick(0, 1500000));
    keyboard = Keyboard{};
    if (hangUp) keyboard.hangUpAt = std::size_t(in.Pick(0, 600));
    if (limitAtExit) exitLimit = rlim_t(in.Pick(0, int(sizeof(DropRecord)) + 100));
    keyboard.keys = in.Rest();
    // Two-byte keys are the sysop's hotkeys (chat, file sends, ...): not
    // this target's.
    for (char& c : keyboard.keys)
        if (c == 0) c = 'x';

    BbsTree tree(root);
    const DropRecord drop = SampleDropRecord();
    tree.WriteDropFile('1', drop);
    tree.WriteNodeConfig('1', *SampleNodeConfig());
    tree.WriteConferences({"C:\\CONF1"});
    tree.CreateMessageBase("CONF1");
    MessageHeader earlier{};
    earlier.To.assign("EALL");
    earlier.From.assign("Earlier Caller");
    earlier.Subject.assign("older post");
    earlier.FirstLine.set(0);
    earlier.LastLine.set(1);
    tree.AppendHeader("CONF1", earlier);
    tree.WriteFile("CONF1/MSGBASE/MSGTEXT.DAT", TextLineBytes({"old one", "old two"}));
    const Bytes dropBefore = tree.ReadFile("PCEDOOR.DA1");
    const Bytes headersBefore = tree.ReadFile("CONF1/MSGBASE/HEADERS.DAT");
    const Bytes textBefore = tree.ReadFile("CONF1/MSGBASE/MSGTEXT.DAT");
    setenv("TOLLNOTE_DRIVE_C", root.c_str(), 1);
    setenv("PCEXPRESS", "C:\\", 1);
    setenv("TOLLNOTE_LOG", logPath.c_str(), 1);
    TakeSyslogLines();

    static std::string costArgument;
    costArgument = "-K" + cost;
    static char program[] = "tollnote", node[] = "-N1", local[] = "-L";
    char* argv[] = {program, node, local, costArgument.data(), nullptr};
    const int code = RunToProgramEnd([&] {
        ResetProgramState();
        FreshScreen(TextModes::Colour80);
        SetProgramArguments(4, argv);
        StartSession();
        if (limitAtExit) InstallExitHandler(LimitFileSizeAtExit);
        DoorMain();
    });
    setrlimit(RLIMIT_FSIZE, &savedLimit);
    struct {
        bool Saved;
        int16_t LineNo;
        std::string Subject;
        std::array<std::string, MaxMessageLines + 1> MessageLines;
        std::string CostText;  // the price as the door took it (a bad -K is 500000)
    } door{Door.Saved, Door.LineNo, Door.Subject, Door.MessageLines, Door.CostText};
    Door = DoorState{};  // the conference list, open to the end, closes with the program
    FUZZ_CHECK(PendingSignal() == 0);

    // The run log: one line, this run's code, and a failed write-back in it.
    // The limit that cuts the write-back cuts the log file's line too, so
    // the line is read as syslog got it.
    const std::vector<std::string> sent = TakeSyslogLines();
    FUZZ_CHECK_MSG(sent.size() == 1, "run log lines sent: " + std::to_string(sent.size()));
    const std::string log = sent[0] + "\n";
    if (!limitAtExit) FUZZ_CHECK_MSG(ReadText(logPath) == log, "run log file: " + Escaped(ReadText(logPath)));
    FUZZ_CHECK_MSG(log.find(" exit=" + std::to_string(code) + " ") != std::string::npos, Escaped(log));
    const bool mayBeDamaged = log.find("drop file may be damaged") != std::string::npos;
    const bool writeBackFailed = mayBeDamaged || log.find("drop file not updated") != std::string::npos;
    FUZZ_CHECK_MSG(writeBackFailed == (code == 101), "exit " + std::to_string(code) + ": " + Escaped(log));
    FUZZ_CHECK_MSG(!writeBackFailed || (limitAtExit && exitLimit < sizeof(DropRecord)), Escaped(log));
    FUZZ_CHECK_MSG(code == 0 || code == 98 || code == 99 || code == 101, "exit " + std::to_string(code) + ": " + Escaped(log));
    FUZZ_CHECK(code != 99 || hangUp);

    // The message base: one more message, the editor's, or none.
    const Bytes headers = tree.ReadFile("CONF1/MSGBASE/HEADERS.DAT");
    const Bytes text = tree.ReadFile("CONF1/MSGBASE/MSGTEXT.DAT");
    const bool stored = headers != headersBefore;
    FUZZ_CHECK(stored == door.Saved);
    if (!stored) {
        FUZZ_CHECK(text == textBefore);
    } else {
        std::string error;
        const auto base = ReadMessageBase(tree.Path("CONF1"), error);
        FUZZ_CHECK_MSG(base.has_value(), error);
        const auto damage = CheckMessageBase(*base);
        FUZZ_CHECK_MSG(damage.empty(), damage.empty() ? "" : damage[0]);
        FUZZ_CHECK(base->headers.size() == 2);
        const MessageHeader& added = base->headers[1];
        const std::vector<std::string> lines = MessageText(*base, added);
        FUZZ_CHECK(!lines.empty() && lines.size() <= std::size_t(MaxMessageLines));
        FUZZ_CHECK(lines.size() == std::size_t(door.LineNo));
        for (std::size_t i = 0; i < lines.size(); ++i) {
            FUZZ_CHECK_MSG(lines[i] == door.MessageLines[i + 1], "line " + std::to_string(i + 1) + ": " + Escaped(lines[i]));
            FUZZ_CHECK(lines[i].size() <= std::size_t(MaxLineLength));
        }
        const std::string subject = added.Subject.str();
        FUZZ_CHECK(!subject.empty() && subject.size() <= std::size_t(MaxSubjectLength) && subject == door.Subject);
    }

    // The drop file: as read, charged exactly when the message is stored.
    if (!mayBeDamaged) {
        DropRecord expected = drop;
        if (stored) {
            expected.UploadBytes.set(drop.UploadBytes.get() - int32_t(StrToLong(door.CostText)));
            expected.PostedFlag = 1;
        }
        FUZZ_CHECK_MSG(tree.ReadFile("PCEDOOR.DA1") == RecordBytes(expected),
                       stored ? "the drop file holds no charge for a stored message"
                              : "the drop file changed without a message");
    } else {
        FUZZ_CHECK(tree.ReadFile("PCEDOOR.DA1").size() <= dropBefore.size());
    }

    for (const char* name : {"PCEDOOR.DA1", "CONFER.CFG", "CONF1/MSGBASE/HEADERS.DAT", "CONF1/MSGBASE/MSGTEXT.DAT"})
        FUZZ_CHECK_MSG(LockFree(tree.Path(name)), std::string(name) + " still locked");
    FUZZ_CHECK(OpenDescriptors() == descriptorsBefore);
    return 0;
}
