// Appending one message to a conference's message base and charging for
// it, in the order that makes every end safe: the lines to
// MSGBASE\MSGTEXT.DAT, flushed; the header to MSGBASE\HEADERS.DAT,
// flushed; then the charge. Both files are held with other writers locked
// out until the charge is on disk, and a failure undoes the steps before
// it, newest first.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "door/message_base_records.h"

struct NewMessage {
    std::string_view from;
    std::string_view subject;
    const std::string* lines = nullptr;  // lines[0] .. lines[lineCount - 1]
    int lineCount = 0;
};

// What the charge step left on disk.
enum class ChargeState { Charged, NotCharged, Unknown };
struct ChargeResult {
    int error = 0;  // the I/O error number of a failed charge
    ChargeState state = ChargeState::Charged;
    std::string reason;  // what failed and why, for the sysop
};
// Runs once the header is on disk, with both files still held. NotCharged
// makes the message go again; Unknown leaves it stored.
using ChargeStep = ChargeResult (*)();

enum class SaveStep { None, Open, Index, Text, Header, Charge };

struct AppendResult {
    int error = 0;  // 0, or 100 / 101 / 103 (the run time's numbers), or the charge's
    SaveStep failed = SaveStep::None;
    std::string reason;             // why the failed step failed (strerror)
    bool headersNotOpened = false;  // each file that could not be opened, and why
    bool textNotOpened = false;
    std::string headersOpenReason, textOpenReason;
    // A damaged base: what is wrong, for the sysop ("it ends with a partial
    // record (77 bytes)"); for a damaged index, the last header's LastLine
    // against MSGTEXT.DAT's length in records.
    std::string damage;
    int32_t lastLine = 0;
    int64_t textRecords = 0;
    // What a failure left on disk. headerKept: the new header may still be
    // in HEADERS.DAT (its cut-back failed, or the charge's outcome is not
    // known), so the message may be stored. strayLines: MSGTEXT.DAT may
    // keep lines of no message (its cut-back failed), which harms nothing.
    bool headerKept = false;
    bool strayLines = false;
    std::string undoReason;  // why a cut-back failed
    ChargeResult charge;
    MessageHeader header{};  // the header as written
};

// The longest that a save waits for a message base that other nodes hold:
// on a slow disk, several nodes saving at once can hold it for seconds.
// The wait wakes the moment the holder lets go (lock_wait.h).
inline constexpr int HeldBaseWaitMillis = 30000;
// The look before the caller types waits less: a base held that long is
// left to the save, which looks again under its own lock.
inline constexpr int HeldBaseCheckWaitMillis = 2000;

// ConferencePath completed with "\" and "MSGBASE\".
std::string MessageBaseDirectory(std::string_view conferencePath);

// Stores the message in the base in `directory` (DOS form, ending in "\"),
// then runs `charge` (none: nothing to charge). The first line goes at the
// later of the last header's LastLine + 1 and the end of MSGTEXT.DAT, so
// no existing line is ever written over; a last header pointing more than
// one message past the end, or before the start, is a damaged base and
// nothing is written.
AppendResult AppendMessage(std::string_view directory, const NewMessage& message, ChargeStep charge = nullptr,
                           int heldWaitMillis = HeldBaseWaitMillis);

// The same test of the base's shape as the save makes (whole header
// records, the last header's lines within reach), before the caller types:
// both files read under a shared lock, so that another node's save in
// progress is waited for and never taken for damage. failed is Index for a
// damaged base and None otherwise, also when the files cannot be opened or
// stay held (the save then finds out and says so).
AppendResult CheckBaseShape(std::string_view directory, int heldWaitMillis = HeldBaseCheckWaitMillis);
