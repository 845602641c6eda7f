/*
 * Assembles a small, fixed BBS in memory as a list of paths and bytes, then writes it through a
 * BbsTree. SampleBbsFiles builds the list without touching the disk, and BuildSampleBbs is the
 * step that stores it. The caller's location changes just one field of the drop record; the rest
 * of the content is the same on every run.
 */
#include "tools/bbs_files/sample_bbs.h"

#include <string_view>

namespace {

struct SampleMessage {
    const char* subject;
    std::vector<std::string> lines;
};

// What a sysop might have left in the main conference: something for
// `tollnote-msgbase list` to show before the first post.
const SampleMessage Welcome[] = {
    {"Welcome to the sample BBS",
     {"This is a sample BBS for trying the Tollnote door.", "Post a message to all users and read it back",
      "with tollnote-msgbase list."}},
    {"Node 1 is open", {"Node 1 takes callers from today.", "Have fun!"}},
};

// Builds both files of a message base together, because the headers refer to text records by
// index. A count of zero skips the loop, so messages may then be null and both files come out
// empty.
void AddMessageBase(std::vector<SampleFile>& files, const std::string& conference,
                    const SampleMessage* messages, std::size_t count) {
    std::vector<uint8_t> headers;
    std::vector<uint8_t> text;
    // Index of the next free text record, counted from 0 across the whole conference and not per
    // message.
    int32_t next = 0;
    for (std::size_t i = 0; i < count; ++i) {
        MessageHeader h{};
        h.To.assign("EALL");
        h.From.assign("Sysop Sam");
        h.Subject.assign(messages[i].subject);
        h.Origin.assign("Sample BBS");
        h.AuxText.assign("n/a");
        h.FirstLine.set(next);
        next += int32_t(messages[i].lines.size());
        // LastLine is inclusive. For Welcome, the first message has three lines and gets 0 to 2,
        // the second has two and gets 3 to 4. A message without lines would get a LastLine one
        // below its FirstLine.
        h.LastLine.set(next - 1);
        const auto hb = RecordBytes(h);
        headers.insert(headers.end(), hb.begin(), hb.end());
        const auto lb = TextLineBytes(messages[i].lines);
        text.insert(text.end(), lb.begin(), lb.end());
    }
    files.push_back({conference + "/MSGBASE/HEADERS.DAT", headers});
    files.push_back({conference + "/MSGBASE/MSGTEXT.DAT", text});
}

std::vector<uint8_t> ConferenceBytes(const std::vector<std::string>& paths) {
    std::vector<uint8_t> bytes;
    for (const auto& path : paths) {
        ConferenceRecord r{};
        r.ConferencePath.assign(path);
        const auto rb = RecordBytes(r);
        bytes.insert(bytes.end(), rb.begin(), rb.end());
    }
    return bytes;
}

}  // namespace

std::vector<SampleFile> SampleBbsFiles(SampleCaller where) {
    // Starts from the shared sample record and overrides fields, so the time left here is 30 and
    // not 60.
    DropRecord caller = SampleDropRecord();
    caller.UserName.assign("Demo Caller");
    caller.LocalFlag = where == SampleCaller::Local ? 1 : 0;
    caller.PortNumber = 1;
    caller.AnsiFlag = 1;
    caller.UploadBytes.set(1000000);
    caller.ConferenceNumber = 1;
    caller.TimeLeft.set(30);

    std::vector<SampleFile> files;
    files.push_back({"PCE/EXPRESS.CF1", RecordBytes(*SampleNodeConfig())});
    files.push_back({"PCE/PCEDOOR.DA1", RecordBytes(caller)});
    // One path with its closing backslash and one without: the door takes both.
    files.push_back({"PCE/CONFER.CFG", ConferenceBytes({"C:\\PCE\\CONF1\\", "C:\\PCE\\CONF2"})});
    AddMessageBase(files, "PCE/CONF1", Welcome, std::size(Welcome));
    AddMessageBase(files, "PCE/CONF2", nullptr, 0);
    return files;
}

void BuildSampleBbs(BbsTree& tree, SampleCaller caller) {
    // Existing files with the same names are overwritten; other files in the tree stay.
    for (const auto& file : SampleBbsFiles(caller)) tree.WriteFile(file.path, file.bytes);
}
