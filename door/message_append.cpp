#include "door/message_append.h"

#include <unistd.h>

#include <algorithm>
#include <vector>

#include "door/door_state.h"
#include "platform/process/clock.h"
#include "platform/files/record_file.h"

namespace {

// A refusal because another node holds the file is worth waiting for a
// moment; a missing file is not.
int OpenHeld(RecordFile& file, std::string_view path, std::size_t recordSize, int attempts) {
    for (int attempt = 1;; ++attempt) {
        const int result = file.Open(path, recordSize);
        if (result != IoError::AccessDenied || attempt >= attempts) return result;
        SleepMillis(OpenPauseMillis);  // nothing is written yet: a signal may end the run
    }
}

// Cuts off what this save appended and makes the cut durable; a failure
// here leaves nothing better to do, so its result is not used.
void CutBack(RecordFile& file, int64_t bytes) {
    if (file.SizeBytes() > bytes && ftruncate(file.fd(), bytes) == 0) file.Sync();
}

// The records of MSGTEXT.DAT that the new lines will overwrite: lines
// after the last message (an earlier save's gap or leftovers), or, in a
// base whose last header is not its furthest, another message's lines.
// A failed save puts them back, so that it leaves the file as it was.
struct Overwritten {
    int64_t offset = 0;
    std::vector<uint8_t> bytes;
};

Overwritten KeepOverwritten(const RecordFile& text, int64_t fileBytes, int32_t firstLine, int lineCount) {
    Overwritten kept;
    kept.offset = int64_t(firstLine) * int64_t(sizeof(TextLine));
    const int64_t end = std::min(fileBytes, kept.offset + int64_t(lineCount) * int64_t(sizeof(TextLine)));
    if (firstLine < 0 || end <= kept.offset) return kept;
    kept.bytes.resize(std::size_t(end - kept.offset));
    if (pread(text.fd(), kept.bytes.data(), kept.bytes.size(), off_t(kept.offset)) != ssize_t(kept.bytes.size()))
        kept.bytes.clear();
    return kept;
}

void PutBack(RecordFile& text, const Overwritten& kept) {
    if (!kept.bytes.empty() &&
        pwrite(text.fd(), kept.bytes.data(), kept.bytes.size(), off_t(kept.offset)) == ssize_t(kept.bytes.size()))
        text.Sync();
}

void FillHeader(MessageHeader& header, const NewMessage& message, int32_t firstLine) {
    header.To.assign("EALL");
    header.From.assign(message.from);
    header.Subject.assign(message.subject);
    header.Origin.assign(OriginText());
    header.AuxText.assign("n/a");
    header.Zero143 = {0, 0, 0};
    header.FirstLine.set(firstLine);
    // The index of the message's last line, so the next message starts
    // right after it. Wrapping arithmetic: a damaged index must not be UB.
    header.LastLine.set(int32_t(uint32_t(firstLine) + uint32_t(message.lineCount) - 1u));
}

}  // namespace

std::string MessageBaseDirectory(std::string_view conferencePath) {
    std::string directory(conferencePath);
    if (!directory.empty() && directory.back() != '\\') directory += '\\';
    directory += "MSGBASE\\";
    if (directory.size() > 255) directory.resize(255);
    return directory;
}

AppendResult AppendMessage(std::string_view directory, const NewMessage& message) {
    AppendResult result;
    const std::string dir(directory);
    SetShareMode(true, false);  // others may read, nobody else may write

    // Both files are opened in the same order by every node, so a node that
    // holds HEADERS.DAT never waits for one that waits for it.
    RecordFile headers, text;
    result.headersNotOpened =
        OpenHeld(headers, dir + "HEADERS.DAT", sizeof(MessageHeader), OpenAttempts) != 0;
    result.textNotOpened =
        OpenHeld(text, dir + "MSGTEXT.DAT", sizeof(TextLine),
                 result.headersNotOpened ? 1 : OpenAttempts) != 0;
    if (result.headersNotOpened || result.textNotOpened) {
        result.error = IoError::NotOpen;
        return result;
    }

    // The next free line follows the last header's last line; only the
    // last record is read, so a save costs the same in any size of base.
    MessageHeader& header = result.header;
    const int64_t headerBytes = headers.SizeBytes();
    if (headerBytes % int64_t(sizeof(MessageHeader)) != 0) {
        result.error = IoError::ReadShort;
        return result;
    }
    const int64_t headerCount = headerBytes / int64_t(sizeof(MessageHeader));
    int32_t nextTextIndex = 0;
    if (headerCount > 0) {
        int r = headers.Seek(headerCount - 1);
        if (r == 0) r = headers.Read(&header);
        if (r != 0) {
            result.error = r;
            return result;
        }
        nextTextIndex = int32_t(uint32_t(header.LastLine.get()) + 1u);
    }
    Door.NextTextIndex = nextTextIndex;
    FillHeader(header, message, nextTextIndex);

    // Lines first, header last: until the header is on disk the new lines
    // belong to nobody, and a failure can cut both files back.
    const int64_t textBytes = text.SizeBytes();
    const Overwritten overwritten = KeepOverwritten(text, textBytes, nextTextIndex, message.lineCount);
    int r = text.Seek(nextTextIndex);
    for (int i = 0; r == 0 && i < message.lineCount; ++i) {
        TextLine line{};
        line.Text.assign(std::string_view(message.lines[i]).substr(0, TextLine{}.Text.capacity));
        r = text.Write(&line);
    }
    if (r == 0) r = text.Sync();
    if (r == 0) r = headers.Seek(headerCount);
    if (r == 0) r = headers.Write(&header);
    if (r == 0) r = headers.Sync();
    if (r != 0) {
        CutBack(headers, headerBytes);
        CutBack(text, textBytes);
        PutBack(text, overwritten);
        result.error = IoError::WriteFailed;
        return result;
    }
    // Both files are on disk; a close cannot lose them any more.
    text.Close();
    headers.Close();
    return result;
}
