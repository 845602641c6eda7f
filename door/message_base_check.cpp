/*
 * Loads a whole message base into memory and judges it from that copy. ReadMessageBase finds the
 * directory and both files, then keeps the raw byte counts beside the whole records, because the
 * record vectors drop the partial record that the checks must still report. CheckMessageBase,
 * MessageBaseWarnings and MessageText work on the resulting MessageBase alone and change nothing
 * in it, so they can be called in any order.
 */
#include "door/message_base_check.h"

#include <algorithm>
#include <cstring>

#include "platform/files/dos_path.h"
#include "platform/files/file_check.h"

namespace {

std::string Join(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// With no matching entry the name is joined as given, so a path always comes back and a missing
// file shows up when it is read.
std::string FindCaseBlind(const std::string& dir, const std::string& name) {
    auto found = FindEntryCaseBlind(dir, name);
    return Join(dir, found ? *found : name);
}

bool ReadWhole(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
    return ReadWholeFile(path, bytes, error);
}

template <class Record>
std::vector<Record> Records(const std::vector<uint8_t>& bytes) {
    // The division drops a partial record at the end: 400 bytes of 154-byte headers give 2
    // records, and the 92 bytes left over show only in the byte count.
    std::vector<Record> records(bytes.size() / sizeof(Record));
    // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
    if (!records.empty()) std::memcpy(records.data(), bytes.data(), records.size() * sizeof(Record));
    return records;
}

}  // namespace

std::string MessageBaseDir(const std::string& hostDir) {
    const std::string dir = hostDir.empty() ? "." : hostDir;
    // A HEADERS.DAT in the directory itself wins over a MSGBASE directory below it.
    if (FindEntryCaseBlind(dir, "HEADERS.DAT")) return dir;
    return FindCaseBlind(dir, "MSGBASE");
}

std::optional<MessageBase> ReadMessageBase(const std::string& hostDir, std::string& error) {
    MessageBase base;
    const std::string dir = MessageBaseDir(hostDir);
    base.headersPath = FindCaseBlind(dir, "HEADERS.DAT");
    base.textPath = FindCaseBlind(dir, "MSGTEXT.DAT");
    std::vector<uint8_t> headerBytes, textBytes;
    // The text file is not read once the headers have failed, so the error text belongs to the
    // first file that could not be read.
    if (!ReadWhole(base.headersPath, headerBytes, error) || !ReadWhole(base.textPath, textBytes, error))
        return std::nullopt;
    base.headerBytes = int64_t(headerBytes.size());
    base.textBytes = int64_t(textBytes.size());
    base.headers = Records<MessageHeader>(headerBytes);
    base.lines = Records<TextLine>(textBytes);
    return base;
}

std::vector<std::string> CheckMessageBase(const MessageBase& base) {
    std::vector<std::string> damage;
    if (base.headerBytes % int64_t(sizeof(MessageHeader)) != 0)
        damage.push_back("HEADERS.DAT ends with a partial record (" +
                         std::to_string(base.headerBytes % int64_t(sizeof(MessageHeader))) + " bytes)");

    // Both ends are inclusive. The message number travels with the range because sorting loses the
    // header's position.
    struct Range {
        int64_t first, last;
        std::size_t message;  // 1-based
    };
    std::vector<Range> ranges;
    const int64_t lineCount = int64_t(base.lines.size());
    for (std::size_t i = 0; i < base.headers.size(); ++i) {
        const int64_t first = base.headers[i].FirstLine.get(), last = base.headers[i].LastLine.get();
        const std::string name = "message " + std::to_string(i + 1) + " (lines " + std::to_string(first) +
                                 ".." + std::to_string(last) + ")";
        // The fields are signed, so a negative start is tested too; first equal to last is a good
        // one-line message. A range that fails here or runs past the end is left out of the
        // overlap test and so is reported once.
        if (first < 0 || last < first)
            damage.push_back(name + ": its line range is not in order");
        else if (last >= lineCount)
            damage.push_back(name + ": beyond the end of MSGTEXT.DAT (" + std::to_string(lineCount) +
                             " lines)");
        else
            ranges.push_back({first, last, i + 1});
    }
    // Ordered by first line, a range can only meet an earlier one by starting at or before that
    // one's last line.
    std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.first < b.first; });
    // Against the range reaching furthest so far, so that a long message
    // covering several later ones is caught for each of them.
    std::size_t furthest = 0;
    // Starting at 1 also means that an empty list never reaches ranges[furthest].
    for (std::size_t i = 1; i < ranges.size(); ++i) {
        // With ranges 0..9, 2..3 and 5..6 the first stays furthest and both others are reported;
        // comparing neighbours alone would miss 5..6.
        if (ranges[i].first <= ranges[furthest].last)
            damage.push_back("messages " + std::to_string(ranges[furthest].message) + " and " +
                             std::to_string(ranges[i].message) + " share line " +
                             std::to_string(ranges[i].first));
        if (ranges[i].last > ranges[furthest].last) furthest = i;
    }
    return damage;
}

std::vector<std::string> MessageBaseWarnings(const MessageBase& base) {
    std::vector<std::string> warnings;
    // No header can pass the check by pointing into this remainder, as lines holds whole records
    // only.
    if (base.textBytes % int64_t(sizeof(TextLine)) != 0)
        warnings.push_back("MSGTEXT.DAT ends with a partial record (" +
                           std::to_string(base.textBytes % int64_t(sizeof(TextLine))) +
                           " bytes): the harmless trace of an interrupted save; the next save posts after it");
    for (std::size_t i = 0; i < base.headers.size(); ++i) {
        const MessageHeader& h = base.headers[i];
        const bool noTo = h.To.str().empty(), noFrom = h.From.str().empty();
        // One empty name is enough for a warning, whatever the state of the line range, so a
        // message can appear here and among the damage as well.
        if (!noTo && !noFrom) continue;
        warnings.push_back("message " + std::to_string(i + 1) + " (lines " + std::to_string(h.FirstLine.get()) +
                           ".." + std::to_string(h.LastLine.get()) + "): its " +
                           (noTo && noFrom ? "To and From are" : noTo ? "To is" : "From is") +
                           " empty: a torn header?");
    }
    return warnings;
}

std::vector<std::string> MessageText(const MessageBase& base, const MessageHeader& header) {
    std::vector<std::string> text;
    const int64_t first = header.FirstLine.get(), last = header.LastLine.get();
    // The same bounds as in CheckMessageBase, repeated because this may be called on a base with
    // damage; they keep the index below inside lines.
    if (first < 0 || last < first || last >= int64_t(base.lines.size())) return text;
    for (int64_t i = first; i <= last; ++i) text.push_back(base.lines[std::size_t(i)].Text.str());
    return text;
}

std::string Counted(std::size_t count, std::string_view noun) {
    return std::to_string(count) + " " + std::string(noun) + (count == 1 ? "" : "s");
}
