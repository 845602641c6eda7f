// The BBS's files, fuzzed, in a scratch BBS through the door's real path:
// the session reads the node configuration and the drop file, the status
// bar shows every page of the caller's record, the door opens CONFER.CFG,
// checks the credit and saves a message into the conference's base, and
// the exit path writes the drop file back. Faults come the way they come
// on a node: another node holding a message-base file (its lock), and a
// file-size limit during the save.
//
// - A save that did not happen leaves every file of the BBS byte for byte
//   as it was, the drop file included unless it was read (then only the
//   fields below may differ).
// - A save that happened changed one message base only: HEADERS.DAT has
//   exactly one more record, the new header, and MSGTEXT.DAT differs only
//   in the new message's lines, which hold exactly its text; a base that
//   was consistent, with its messages in file order, stays consistent.
// - The drop file is written back as read except the charge (UploadBytes
//   lowered by the price), PostedFlag, and TimeLeft (the clock stands
//   still here, so it comes back as read).
// - The status bar's pages change nothing but its two rows.
// - No descriptor and no lock is left once the run has ended.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "console/text_helpers.h"
#include "door/cost_check.h"
#include "door/door_main.h"
#include "door/door_state.h"
#include "door/message_append.h"
#include "door/message_base_records.h"
#include "door/message_save.h"
#include "door/program_start.h"
#include "door/message_base_check.h"
#include "platform/files/dos_path.h"
#include "platform/process/clock.h"
#include "platform/process/program_exit.h"
#include "platform/process/wait.h"
#include "session/program_arguments.h"
#include "session/run_log.h"
#include "session/session_state.h"
#include "sysop/sysop_console.h"
#include "sysop/sysop_status_bar.h"
#include "tests/fuzz/support/fuzz_check.h"
#include "tests/fuzz/support/fuzz_input.h"
#include "tests/fuzz/support/leftovers.h"
#include "tests/fuzz/support/program_end.h"
#include "tests/fuzz/support/scratch_dir.h"
#include "tests/fuzz/support/screen_state.h"
#include "tests/fuzz/support/syslog_capture.h"
#include "tools/bbs_files/bbs_tree.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;
using Snapshot = std::map<std::string, Bytes>;  // relative path -> contents

const char* const DropName = "PCEDOOR.DA1";

ClockTime StillClock() { return ClockTime{12, 30}; }
int64_t JumpingClock() {
    static int64_t now = 0;
    return now += 1000;
}

void Put(Bytes& bytes, const void* data, std::size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + size);
}

// A counted string as the BBS might store it, its length byte included:
// sometimes longer than the field can hold.
template <std::size_t N>
void FuzzCounted(FuzzInput& in, CountedString<N>& field) {
    const std::string text = in.Text(N);
    field.assign(text);
    if (in.Pick(0, 7) == 0) field.raw[0] = in.Byte();
}

Bytes DropFileBytes(FuzzInput& in) {
    DropRecord d = SampleDropRecord();
    if (in.Flag()) FuzzCounted(in, d.UserName);
    d.UploadBytes.set(in.Flag() ? int32_t(in.Long()) : in.Pick(0, 2000000));
    d.ConferenceNumber = uint8_t(in.Pick(0, 4));
    d.TimeLeft.set(int16_t(in.Flag() ? in.Word() : in.Pick(-5, 90)));
    d.PostedFlag = in.Byte();
    d.LocalFlag = in.Byte();
    Bytes bytes;
    Put(bytes, &d, sizeof d);
    // Anything else the caller's record may hold: the bar shows most of it.
    const int changes = in.Pick(0, 12);
    for (int i = 0; i < changes; ++i) bytes[std::size_t(in.Pick(0, int(sizeof d) - 1))] = in.Byte();
    const int shape = in.Pick(0, 9);
    if (shape == 0) bytes.resize(std::size_t(in.Pick(0, int(sizeof d) - 1)));  // short: the BBS's file is damaged
    if (shape == 1) {
        const std::string tail = in.Text(40);  // what the BBS keeps after the record
        bytes.insert(bytes.end(), tail.begin(), tail.end());
    }
    return bytes;
}

Bytes NodeConfigBytes(FuzzInput& in) {
    auto n = SampleNodeConfig();
    if (in.Flag()) FuzzCounted(in, n->SysopName);
    for (int number = 1; number <= 6; ++number)
        if (in.Pick(0, 3) == 0) FuzzCounted(in, ColourText(*n, number));
    Bytes bytes;
    Put(bytes, n.get(), sizeof *n);
    if (in.Pick(0, 15) == 0) bytes.resize(std::size_t(in.Pick(0, int(sizeof *n) - 1)));
    return bytes;
}

std::string ConferencePathText(FuzzInput& in) {
    static const char* const paths[] = {"C:\\CONF1",      "C:\\CONF1\\",  "c:\\conf2",       "C:\\CONF2\\",
                                        "C:\\PCE\\..\\CONF1", "",              "C:\\NOWHERE\\", "D:\\CONF1\\",
                                        "C:\\..\\..\\CONF2",  "C:CONF1"};
    if (in.Pick(0, 5) == 0) {
        std::string raw = in.Text(255);
        for (char& c : raw)
            if (c == '\0') c = 'x';  // a NUL would end the path on DOS as in open(2)
        return raw;
    }
    return paths[in.Pick(0, 9)];
}

Bytes ConferenceListBytes(FuzzInput& in) {
    Bytes bytes;
    const int count = in.Pick(0, 4);
    for (int i = 0; i < count; ++i) {
        ConferenceRecord r{};
        r.ConferencePath.assign(ConferencePathText(in));
        Put(bytes, &r, sizeof r);
    }
    if (in.Pick(0, 7) == 0) bytes.resize(bytes.size() + std::size_t(in.Pick(1, 717)));  // a partial record
    return bytes;
}

// A message base as the BBS writes it (messages in order, sometimes a gap
// line between them), then perhaps damaged.
void MessageBaseBytes(FuzzInput& in, Bytes& headers, Bytes& text) {
    int32_t next = 0;
    const int messages = in.Pick(0, 4);
    std::vector<std::string> lines;
    for (int m = 0; m < messages; ++m) {
        const int count = in.Pick(1, 4);
        MessageHeader h{};
        h.To.assign("EALL");
        h.From.assign("Earlier Caller");
        h.Subject.assign("older post " + std::to_string(m));
        h.FirstLine.set(next);
        h.LastLine.set(next + count - 1);
        Put(headers, &h, sizeof h);
        for (int i = 0; i < count; ++i) lines.push_back("line " + std::to_string(next + i));
        next += count + in.Pick(0, 1);
        while (int32_t(lines.size()) < next) lines.push_back("");
    }
    for (int i = in.Pick(0, 2); i > 0; --i) lines.push_back("orphan");
    text = TextLineBytes(lines);
    switch (in.Pick(0, 9)) {
    case 0:
        if (headers.size() >= sizeof(MessageHeader)) {  // the last header's range, anything at all
            LeLongint value;
            value.set(int32_t(in.Long()));
            std::memcpy(&headers[headers.size() - 4 - (in.Flag() ? 4 : 0)], value.raw.data(), 4);
        }
        break;
    case 1: headers.resize(headers.size() + std::size_t(in.Pick(1, 153))); break;
    case 2: text.resize(std::size_t(in.Pick(0, int(text.size())))); break;
    case 3: text.resize(text.size() + std::size_t(in.Pick(1, 80))); break;
    default: break;
    }
}

// A file as the input gives it whole (a real record image, a length word
// first), or as made from a sample and the input's choices.
Bytes FileImage(FuzzInput& in, Bytes (*make)(FuzzInput&)) {
    if (in.Pick(0, 3) != 0) return make(in);
    const std::string raw = in.Take(in.Word() % 20000);
    return Bytes(raw.begin(), raw.end());
}

Snapshot TakeSnapshot(const std::string& root) {
    Snapshot files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        const std::string relative = entry.path().string().substr(root.size() + 1);
        // Only the first megabyte: a damaged index can make the door write
        // far beyond the end, into a sparse file.
        std::ifstream in(entry.path(), std::ios::binary);
        Bytes bytes(std::min<std::uintmax_t>(entry.file_size(), 1 << 20));
        in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
        files[relative] = std::move(bytes);
    }
    return files;
}

int64_t FileSize(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
}

Bytes ReadAt(const std::string& path, int64_t offset, std::size_t count) {
    Bytes bytes(count);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(pread(fd, bytes.data(), count, off_t(offset)) == ssize_t(count));
    close(fd);
    return bytes;
}

// The file-size limit is the save's fault only: the exit path runs without it.
rlimit savedLimit{};
void RestoreFileSizeLimit() { setrlimit(RLIMIT_FSIZE, &savedLimit); }

struct Run {
    Snapshot before;
    std::string cost;
    std::string subject;
    std::vector<std::string> lines;
    int heldFile = 0;          // 1 HEADERS.DAT, 2 MSGTEXT.DAT of CONF1 held by another node
    int64_t sizeLimit = -1;    // bytes, during the save
};

std::string RelativeHost(const std::string& root, const std::string& dos) {
    const auto host = HostPath(dos);
    if (!host || host->compare(0, root.size() + 1, root + "/") != 0) return {};
    return host->substr(root.size() + 1);
}

// The last header's LastLine + 1 (0 without headers) and MSGTEXT.DAT's
// length in records, a partial one counted: the new message's first line
// is the later of the two, so no line that is there is written over.
int64_t ExpectedFirstLine(const Bytes& headers, const Bytes& text) {
    const auto records = int64_t((text.size() + sizeof(TextLine) - 1) / sizeof(TextLine));
    if (headers.empty()) return records;
    MessageHeader last{};
    std::memcpy(&last, &headers[headers.size() - sizeof last], sizeof last);
    return std::max(int64_t(last.LastLine.get()) + 1, records);
}

MessageBase BaseOf(const Bytes& headers, const Bytes& text) {
    MessageBase base;
    base.headerBytes = int64_t(headers.size());
    base.textBytes = int64_t(text.size());
    base.headers.resize(headers.size() / sizeof(MessageHeader));
    if (!base.headers.empty()) std::memcpy(base.headers.data(), headers.data(), base.headers.size() * sizeof(MessageHeader));
    base.lines.resize(text.size() / sizeof(TextLine));
    if (!base.lines.empty()) std::memcpy(base.lines.data(), text.data(), base.lines.size() * sizeof(TextLine));
    return base;
}

// HEADERS.DAT gained exactly the new header, and MSGTEXT.DAT exactly its
// lines, after every line that was there.
void CheckStoredMessage(const std::string& root, const Run& run, const Snapshot& after, const std::string& headersName,
                        const std::string& textName, const DropRecord& dropBefore) {
    const Bytes& oldHeaders = run.before.at(headersName);
    const Bytes& oldText = run.before.at(textName);
    const Bytes& newHeaders = after.at(headersName);
    FUZZ_CHECK(oldHeaders.size() % sizeof(MessageHeader) == 0);
    FUZZ_CHECK(newHeaders.size() == oldHeaders.size() + sizeof(MessageHeader));
    FUZZ_CHECK(std::equal(oldHeaders.begin(), oldHeaders.end(), newHeaders.begin()));

    MessageHeader added{};
    std::memcpy(&added, &newHeaders[oldHeaders.size()], sizeof added);
    const int64_t first = ExpectedFirstLine(oldHeaders, oldText);
    const auto count = int64_t(run.lines.size());
    FUZZ_CHECK_MSG(added.FirstLine.get() == first, "first line " + std::to_string(added.FirstLine.get()) +
                                                       ", expected " + std::to_string(first));
    FUZZ_CHECK(added.LastLine.get() == first + count - 1);
    FUZZ_CHECK(added.To.str() == "EALL");
    FUZZ_CHECK(added.From.str() == dropBefore.UserName.str());
    FUZZ_CHECK(added.Subject.str() == run.subject.substr(0, 30));
    FUZZ_CHECK(added.Origin.str() == OriginText());
    FUZZ_CHECK(added.AuxText.str() == "n/a");
    FUZZ_CHECK(added.Zero143[0] == 0 && added.Zero143[1] == 0 && added.Zero143[2] == 0);

    // MSGTEXT.DAT: every old byte as it was, a gap of zeros up to the new
    // lines, then exactly the new lines.
    const std::string textPath = root + "/" + textName;
    const int64_t start = first * int64_t(sizeof(TextLine));
    const int64_t end = start + count * int64_t(sizeof(TextLine));
    FUZZ_CHECK(start >= int64_t(oldText.size()));
    FUZZ_CHECK(FileSize(textPath) == end);
    const Bytes& newText = after.at(textName);
    FUZZ_CHECK(std::equal(oldText.begin(), oldText.end(), newText.begin()));
    const Bytes gap = ReadAt(textPath, int64_t(oldText.size()), std::size_t(start - int64_t(oldText.size())));
    FUZZ_CHECK(std::all_of(gap.begin(), gap.end(), [](uint8_t b) { return b == 0; }));
    FUZZ_CHECK(ReadAt(textPath, start, std::size_t(end - start)) == TextLineBytes(run.lines));

    // A base the BBS wrote, consistent and in file order, stays so.
    const MessageBase old = BaseOf(oldHeaders, oldText);
    bool inOrder = true;
    for (std::size_t i = 1; i < old.headers.size(); ++i)
        inOrder = inOrder && old.headers[i].FirstLine.get() > old.headers[i - 1].LastLine.get();
    if (inOrder && CheckMessageBase(old).empty()) {
        std::string error;
        const auto now = ReadMessageBase(fs::path(root + "/" + headersName).parent_path().string(), error);
        FUZZ_CHECK_MSG(now.has_value(), error);
        const auto damage = CheckMessageBase(*now);
        FUZZ_CHECK_MSG(damage.empty(), damage.empty() ? "" : damage[0]);
        FUZZ_CHECK(MessageText(*now, now->headers.back()) == run.lines);
    }
}

// The one line the run log got, in the file and for syslog alike: one
// field of each kind however the caller's name reads, and the outcome,
// exit code and price of this run.
void CheckRunLog(const std::string& logPath, int code, bool saved, const std::string& costText) {
    std::ifstream in(logPath, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    FUZZ_CHECK_MSG(!text.empty() && text.back() == '\n' && text.find('\n') == text.size() - 1,
                   "run log: " + Escaped(text));
    const std::string line = text.substr(0, text.size() - 1);
    const std::vector<std::string> sent = TakeSyslogLines();
    std::string sentText;
    for (const std::string& l : sent) sentText += "\n  syslog: " + Escaped(l);
    FUZZ_CHECK_MSG(sent.size() == 1 && sent[0] == line, "run log: " + Escaped(line) + sentText);
    for (const char c : line) FUZZ_CHECK_MSG(uint8_t(c) >= 0x20 && c != 0x7f, Escaped(line));
    for (const char* field : {" node=", " caller=", " conference=", " cost=", " outcome=", " exit=", " mode="}) {
        const std::size_t at = line.find(field);
        FUZZ_CHECK_MSG(at != std::string::npos && line.find(field, at + 1) == std::string::npos,
                       std::string(field) + " in " + Escaped(line));
    }
    FUZZ_CHECK_MSG(line.find(" exit=" + std::to_string(code) + " ") != std::string::npos, Escaped(line));
    FUZZ_CHECK_MSG((line.find(" outcome=posted ") != std::string::npos) == saved, Escaped(line));
    if (saved) FUZZ_CHECK_MSG(line.find(" cost=" + std::to_string(StrToLong(costText)) + " ") != std::string::npos, Escaped(line));
}

int NoWait(WaitSet&) { return 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails, as the door expects
        OverrideClocks(StillClock, JumpingClock);
        // Waits end at once: the clock jumps a second at every reading, so
        // the wait for a held base is over after a few of them.
        OverrideWait(NoWait);
        return true;
    }();
    FUZZ_CHECK(ready);
    FuzzInput in(data, size);
    const std::string root = EmptyScratchDir() + "/bbs";
    const std::string logPath = ScratchDir() + "/run.log";
    const int descriptorsBefore = OpenDescriptors();

    BbsTree tree(root);
    const Bytes drop = FileImage(in, DropFileBytes);
    tree.WriteFile(DropName, drop);
    if (in.Pick(0, 15) != 0) tree.WriteFile("EXPRESS.CF1", FileImage(in, NodeConfigBytes));
    if (in.Pick(0, 15) != 0) tree.WriteFile("CONFER.CFG", FileImage(in, ConferenceListBytes));
    for (const char* conf : {"CONF1/MSGBASE/", "conf2/msgbase/"}) {
        Bytes headers, text;
        MessageBaseBytes(in, headers, text);
        if (in.Pick(0, 7) == 0) {
            const std::string raw = in.Take(in.Word() % 20000);
            headers.assign(raw.begin(), raw.end());
        }
        if (in.Pick(0, 15) != 0) tree.WriteFile(std::string(conf) + "HEADERS.DAT", headers);
        if (in.Pick(0, 15) != 0) tree.WriteFile(std::string(conf) + "MSGTEXT.DAT", text);
    }
    setenv("TOLLNOTE_DRIVE_C", root.c_str(), 1);
    setenv("PCEXPRESS", "C:\\", 1);
    setenv("TOLLNOTE_LOG", logPath.c_str(), 1);
    TakeSyslogLines();

    Run run;
    run.cost = in.Flag() ? IntToStr(in.Pick(0, 3000000)) : in.Text(12);
    run.subject = in.Text(40);
    const int lineCount = in.Pick(1, 50);
    for (int i = 0; i < lineCount; ++i) run.lines.push_back(i == 0 && in.Pick(0, 15) == 0 ? "" : in.Text(80));
    switch (in.Pick(0, 5)) {
    case 0: run.heldFile = 1; break;
    case 1: run.heldFile = 2; break;
    case 2: run.sizeLimit = in.Pick(0, 4000); break;
    default: break;
    }
    run.before = TakeSnapshot(root);

    // Another node holds one of the files: its lock, on its own descriptor.
    int held = -1;
    if (run.heldFile != 0) {
        const std::string path = root + (run.heldFile == 1 ? "/CONF1/MSGBASE/HEADERS.DAT" : "/CONF1/MSGBASE/MSGTEXT.DAT");
        held = open(path.c_str(), O_RDWR | O_CLOEXEC);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        if (held >= 0) FUZZ_CHECK(fcntl(held, F_OFD_SETLK, &lock) == 0);
    }

    static std::string costArgument;
    costArgument = "-K" + run.cost;
    static char program[] = "tollnote", node[] = "-N1", local[] = "-L";
    char* argv[] = {program, node, local, costArgument.data(), nullptr};
    std::vector<std::string> lines = run.lines;

    const int code = RunToProgramEnd([&] {
        ResetProgramState();
        FreshScreen(TextModes::Colour80);
        ShowBar(BarPage::Caller);
        HideBar();
        SetProgramArguments(4, argv);
        StartSession();

        // Every page of the bar, drawn from the record as read.
        const Bytes record(reinterpret_cast<const uint8_t*>(&Drop), reinterpret_cast<const uint8_t*>(&Drop) + sizeof Drop);
        for (int page = 1; page <= BarPageCount; ++page) {
            const ScreenState was = CaptureScreenState();
            ShowBar(BarPage(page));
            const ScreenState now = CaptureScreenState();
            for (std::size_t i = std::size_t(2 * ScreenColumns); i < was.cells.size(); ++i)
                FUZZ_CHECK(was.cells[i] == now.cells[i]);
            FUZZ_CHECK(std::memcmp(record.data(), &Drop, sizeof Drop) == 0);
        }

        // The door, as DoorMain goes, with the dialogue's answers given.
        DoorTitle = DoorTitleText();
        OpenConferenceList();
        TakeCostFromArguments();
        RunLogCost(StrToLong(Door.CostText));
        if (!CreditSuffices(Door.CostText, Drop.UploadBytes.get())) {
            RunLogOutcome(RunOutcome::Refused, "credit below the price");
            ProgramExit(0);
        }
        CheckMessageBaseReachable();
        Door.Subject = run.subject.substr(0, MaxSubjectLength);
        for (std::size_t i = 0; i < lines.size(); ++i) Door.MessageLines[i + 1] = lines[i];
        Door.LineNo = int16_t(lines.size());
        if (run.sizeLimit >= 0) {
            getrlimit(RLIMIT_FSIZE, &savedLimit);
            InstallExitHandler(RestoreFileSizeLimit);
            rlimit limit = savedLimit;
            limit.rlim_cur = rlim_t(run.sizeLimit);
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        SaveMessage();
        ProgramExit(0);
    });
    run.subject = run.subject.substr(0, MaxSubjectLength);
    const bool saved = Door.Saved;
    const bool dropRead = Session.DropRead;
    const std::string costText = Door.CostText;
    const uint8_t conference = Drop.ConferenceNumber;
    Door = DoorState{};  // the conference list, open to the end, closes with the program
    if (held >= 0) close(held);
    FUZZ_CHECK(code >= 0);
    CheckRunLog(logPath, code, saved, costText);

    const Snapshot after = TakeSnapshot(root);
    FUZZ_CHECK(after.size() == run.before.size());  // the door never creates a file

    // The base whose HEADERS.DAT changed, if any: the conference's, as the
    // door finds it, and never a file that another node holds.
    std::string headersName, textName;
    for (const auto& [name, old] : run.before) {
        if (after.at(name) == old || strcasecmp(fs::path(name).filename().c_str(), "HEADERS.DAT") != 0) continue;
        FUZZ_CHECK_MSG(headersName.empty(), "two message bases changed");
        headersName = name;
    }
    const bool stored = !headersName.empty();
    FUZZ_CHECK(!saved || (stored && code == 0));
    if (stored) {
        ConferenceRecord r{};
        const Bytes& list = run.before.at("CONFER.CFG");
        FUZZ_CHECK(conference >= 1 && std::size_t(conference) * sizeof r <= list.size());
        std::memcpy(&r, &list[std::size_t(conference - 1) * sizeof r], sizeof r);
        const std::string dir = MessageBaseDirectory(r.ConferencePath.str());
        FUZZ_CHECK(RelativeHost(root, dir + "HEADERS.DAT") == headersName);
        textName = RelativeHost(root, dir + "MSGTEXT.DAT");
        FUZZ_CHECK(!textName.empty());
        FUZZ_CHECK(run.heldFile == 0 || (run.heldFile == 1 ? headersName : textName) !=
                                            (run.heldFile == 1 ? "CONF1/MSGBASE/HEADERS.DAT" : "CONF1/MSGBASE/MSGTEXT.DAT"));
    }

    // The drop file: as read, charged exactly when the message is stored.
    DropRecord dropBefore{};
    if (!drop.empty()) std::memcpy(&dropBefore, drop.data(), std::min(drop.size(), sizeof dropBefore));
    {
        const Bytes& old = run.before.at(DropName);
        const Bytes& now = after.at(DropName);
        if (dropRead) {
            DropRecord expected = dropBefore;
            if (stored) {
                expected.UploadBytes.set(int32_t(uint32_t(dropBefore.UploadBytes.get()) - uint32_t(StrToLong(costText))));
                expected.PostedFlag = 1;
            }
            FUZZ_CHECK(now.size() == old.size());
            FUZZ_CHECK_MSG(std::memcmp(now.data(), &expected, sizeof expected) == 0,
                           stored ? "the drop file written back uncharged" : "the drop file charged for nothing");
            FUZZ_CHECK(std::equal(old.begin() + sizeof expected, old.end(), now.begin() + sizeof expected));
        } else {
            FUZZ_CHECK_MSG(now == old, "a drop file that was not read was written");
        }
    }
    // The message base: MSGTEXT.DAT changes only with a stored message.
    for (const auto& [name, old] : run.before)
        if (name != DropName && name != headersName && name != textName)
            FUZZ_CHECK_MSG(after.at(name) == old, name + " changed (exit code " + std::to_string(code) + ")");
    if (stored) CheckStoredMessage(root, run, after, headersName, textName, dropBefore);

    for (const auto& [name, old] : run.before) FUZZ_CHECK_MSG(LockFree(root + "/" + name), name + " still locked");
    FUZZ_CHECK(OpenDescriptors() == descriptorsBefore);
    return 0;
}
