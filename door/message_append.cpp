#include "door/message_append.h"

#include <cerrno>
#include <cstring>

#include "door/door_state.h"
#include "platform/files/record_file.h"
#include "platform/process/clock.h"
#include "platform/process/wait.h"
#include "platform/serial/serial_port.h"
#include "session/session_exit.h"
#include "session/session_state.h"

namespace {

std::string ErrnoText(int err) { return err ? std::strerror(err) : "end of file"; }

// The wait for a held base happens before anything is written, so a lost
// line ends the run here as it would at a key wait.
void StopIfLineLost() {
    if (Session.LocalMode || ComPort == nullptr) return;
    if (ComHungUp(ComPort) || (Session.CarrierCheck && !ComCarrier(ComPort)))
        StopWithError("No carrier or carrier lost...", 99);
}

int Fail(AppendResult& result, SaveStep step, int error, std::string reason) {
    result.failed = step;
    result.error = error;
    result.reason = std::move(reason);
    return error;
}

struct HeldWait {
    TickTimer deadline;
};

// Runs each time the wait for a held file wakes: signals and the sysop's
// screen are served by a wait that does not sleep, a lost line ends the run.
bool KeepWaiting(void* context) {
    WaitSet set;
    set.timeoutMillis = 0;
    Wait(set);
    StopIfLineLost();
    return !TimerExpired(static_cast<HeldWait*>(context)->deadline);
}

// A refusal because another node holds the file is waited for, up to the
// deadline; a missing file is not.
int OpenHeld(RecordFile& file, std::string_view path, std::size_t recordSize, FileAccess access,
             HeldWait& wait, std::string& reason) {
    // Others may read, nobody else may write: read-only opens take a shared
    // lock, which a saving node's lock refuses.
    const int result = file.OpenWaiting(path, recordSize, access, LockWaitPolicy{KeepWaiting, &wait}, ShareMode(true, false));
    if (result != IoError::None)
        reason = file.HeldElsewhere() ? "held by another node through the whole wait" : ErrnoText(file.LastErrno());
    return result;
}

// What the save needs to know of the base before it writes.
struct BaseShape {
    int64_t headerBytes = 0, headerCount = 0, textBytes = 0;
    int64_t first = 0;  // where the new message's first line goes
};

// Whole header records and the last header's lines within reach of the
// end of MSGTEXT.DAT. Only the last header is read, so this costs the same
// in any size of base. 0, or the failed step is set in `result`.
int ExamineBase(RecordFile& headers, RecordFile& text, int lineCount, BaseShape& shape, AppendResult& result) {
    MessageHeader& header = result.header;
    // The sizes are taken with both locks held: on a network file system
    // they come from the server, so another machine's save that ended
    // before our lock was granted is counted.
    shape.headerBytes = headers.SizeBytes();
    shape.textBytes = text.SizeBytes();
    if (shape.headerBytes < 0 || shape.textBytes < 0) {
        const std::string which = shape.headerBytes < 0 ? "its size" : "the size of MSGTEXT.DAT beside it";
        const int err = shape.headerBytes < 0 ? headers.LastErrno() : text.LastErrno();
        return Fail(result, SaveStep::Open, IoError::ReadShort, which + " could not be read: " + ErrnoText(err));
    }
    const int64_t tail = shape.headerBytes % int64_t(sizeof(MessageHeader));
    if (tail != 0) {
        result.damage = "it ends with a partial record (" + std::to_string(tail) + " bytes)";
        return Fail(result, SaveStep::Index, IoError::ReadShort, "");
    }
    shape.headerCount = shape.headerBytes / int64_t(sizeof(MessageHeader));
    // A partial record at the end counts as a line: it is not written over.
    result.textRecords = (shape.textBytes + int64_t(sizeof(TextLine)) - 1) / int64_t(sizeof(TextLine));
    int64_t afterLast = 0;
    if (shape.headerCount > 0) {
        int r = headers.Seek(shape.headerCount - 1);
        if (r == 0) r = headers.Read(&header);
        if (r != 0) return Fail(result, SaveStep::Open, r, ErrnoText(headers.LastErrno()));
        result.lastLine = header.LastLine.get();
        afterLast = int64_t(result.lastLine) + 1;
    }
    shape.first = afterLast > result.textRecords ? afterLast : result.textRecords;
    if (afterLast < 0 || afterLast > result.textRecords + MaxMessageLines ||
        shape.first + lineCount - 1 > INT32_MAX) {
        result.damage = "its last header ends at line " + std::to_string(result.lastLine) + ", and MSGTEXT.DAT holds " +
                        std::to_string(result.textRecords) + " lines";
        return Fail(result, SaveStep::Index, IoError::ReadShort, "");
    }
    return 0;
}

// Cuts a file back to its size before this save and flushes the cut.
bool CutBack(RecordFile& file, int64_t bytes, std::string& reason) {
    int r = file.TruncateBytes(bytes);
    if (r == IoError::None) r = file.Sync();
    if (r != IoError::None) reason = ErrnoText(file.LastErrno());
    return r == IoError::None;
}

// Undoes the header, then (only when that worked) the lines. A cut-back
// that fails is kept in the result as it is: what may now be on disk.
void UndoHeaderAndText(RecordFile& headers, int64_t headerBytes, RecordFile& text, int64_t textBytes,
                       AppendResult& result) {
    if (!CutBack(headers, headerBytes, result.undoReason)) {
        result.headerKept = true;  // the lines stay, so the header never points past them
        return;
    }
    if (!CutBack(text, textBytes, result.undoReason)) result.strayLines = true;
}

void FillHeader(MessageHeader& header, const NewMessage& message, int32_t firstLine) {
    header.To.assign("EALL");
    header.From.assign(message.from);
    header.Subject.assign(message.subject);
    header.Origin.assign(OriginText());
    header.AuxText.assign("n/a");
    header.Zero143 = {0, 0, 0};
    header.FirstLine.set(firstLine);
    // The index of the message's last line (checked to fit before).
    header.LastLine.set(int32_t(int64_t(firstLine) + message.lineCount - 1));
}

}  // namespace

std::string MessageBaseDirectory(std::string_view conferencePath) {
    std::string directory(conferencePath);
    if (!directory.empty() && directory.back() != '\\') directory += '\\';
    directory += "MSGBASE\\";
    if (directory.size() > 255) directory.resize(255);
    return directory;
}

AppendResult AppendMessage(std::string_view directory, const NewMessage& message, ChargeStep charge,
                           int heldWaitMillis) {
    AppendResult result;
    const std::string dir(directory);

    // Both files are opened in the same order by every node, so a node that
    // holds HEADERS.DAT never waits for one that waits for it.
    HeldWait wait;
    wait.deadline.deadlineMillis = MonotonicMillis() + heldWaitMillis;
    RecordFile headers, text;
    result.headersNotOpened = OpenHeld(headers, dir + "HEADERS.DAT", sizeof(MessageHeader), FileAccess::ReadWrite,
                                       wait, result.headersOpenReason) != 0;
    HeldWait noWait;  // HEADERS.DAT failed: only find out whether MSGTEXT.DAT opens too
    result.textNotOpened = OpenHeld(text, dir + "MSGTEXT.DAT", sizeof(TextLine), FileAccess::ReadWrite,
                                    result.headersNotOpened ? noWait : wait, result.textOpenReason) != 0;
    if (result.headersNotOpened || result.textNotOpened) {
        Fail(result, SaveStep::Open, IoError::NotOpen, "");
        return result;
    }

    BaseShape shape;
    if (ExamineBase(headers, text, message.lineCount, shape, result) != 0) return result;
    MessageHeader& header = result.header;
    const int64_t first = shape.first, headerCount = shape.headerCount;
    const int64_t headerBytes = shape.headerBytes, textBytes = shape.textBytes;
    Door.NextTextIndex = int32_t(first);
    FillHeader(header, message, int32_t(first));

    // Lines first, header next: until the header is on disk the new lines
    // belong to nobody. Each step is flushed before the next one starts, so
    // the disk never holds a later step without the earlier ones.
    int r = text.Seek(first);
    for (int i = 0; r == 0 && i < message.lineCount; ++i) {
        TextLine line{};
        line.Text.assign(std::string_view(message.lines[i]).substr(0, TextLine{}.Text.capacity));
        r = text.Write(&line);
    }
    if (r == 0) r = text.Sync();
    if (r != 0) {
        Fail(result, SaveStep::Text, r, ErrnoText(text.LastErrno()));
        if (!CutBack(text, textBytes, result.undoReason)) result.strayLines = true;
        return result;
    }
    r = headers.Seek(headerCount);
    if (r == 0) r = headers.Write(&header);
    if (r == 0) r = headers.Sync();
    if (r != 0) {
        Fail(result, SaveStep::Header, r, ErrnoText(headers.LastErrno()));
        UndoHeaderAndText(headers, headerBytes, text, textBytes, result);
        return result;
    }

    // The message is stored. The charge runs while the base is still held:
    // undoing the header is only safe while nobody can have appended after it.
    if (charge) {
        result.charge = charge();
        if (result.charge.state != ChargeState::Charged) {
            Fail(result, SaveStep::Charge, result.charge.error, result.charge.reason);
            if (result.charge.state == ChargeState::NotCharged)
                UndoHeaderAndText(headers, headerBytes, text, textBytes, result);
            else
                result.headerKept = true;
            return result;
        }
    }
    // Everything is on disk; a failed close cannot lose it any more.
    (void)text.Close();
    (void)headers.Close();
    return result;
}

AppendResult CheckBaseShape(std::string_view directory, int heldWaitMillis) {
    AppendResult result;
    const std::string dir(directory);
    HeldWait wait;
    wait.deadline.deadlineMillis = MonotonicMillis() + heldWaitMillis;
    RecordFile headers, text;
    std::string reason;
    if (OpenHeld(headers, dir + "HEADERS.DAT", sizeof(MessageHeader), FileAccess::ReadOnly, wait, reason) != 0 ||
        OpenHeld(text, dir + "MSGTEXT.DAT", sizeof(TextLine), FileAccess::ReadOnly, wait, reason) != 0)
        return AppendResult{};
    BaseShape shape;
    if (ExamineBase(headers, text, 1, shape, result) != 0 && result.failed != SaveStep::Index) return AppendResult{};
    return result;
}
