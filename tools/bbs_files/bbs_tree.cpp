/*
 * Turns fixed-size records into raw bytes and writes them to files below one root directory. The
 * writers build a byte vector through RecordBytes and hand it to WriteFile, which resolves the
 * name with Path and creates missing parent directories. No file stays open between calls and the
 * only state is the root, so each call works on what is on disk at that moment.
 */
#include "tools/bbs_files/bbs_tree.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

DropRecord SampleDropRecord() {
    DropRecord d{};
    d.UserName.assign("Test Caller");
    d.AnsiFlag = 1;
    d.LocalFlag = 0;
    d.PortNumber = 1;
    d.TimeLeft.set(60);
    d.UploadBytes.set(1000000);
    d.ConferenceNumber = 1;
    d.AccessLevel.set(20);
    d.PageLength.set(24);
    return d;
}

std::unique_ptr<NodeConfig> SampleNodeConfig() {
    auto n = std::make_unique<NodeConfig>();
    n->SysopName.assign("Sysop Sam");
    n->DisplayDir.assign("");
    const char* colours[6] = {"\x1b[0;37m",   "\x1b[0;1;34m", "\x1b[0;1;37m",
                              "\x1b[0;34m",   "\x1b[0;1;33m", "\x1b[0;1;36m"};
    // ColourText is called with 1 to 6 while the array starts at 0, so colour 1 takes colours[0]
    // and colour 6 takes colours[5].
    for (int i = 1; i <= 6; ++i) ColourText(*n, i).assign(colours[i - 1]);
    return n;
}

// Copies the record's memory as it stands, padding included, so the file layout is the struct
// layout. The pointer must cover at least size readable bytes.
std::vector<uint8_t> RecordBytes(const void* record, std::size_t size) {
    auto p = static_cast<const uint8_t*>(record);
    return std::vector<uint8_t>(p, p + size);
}

std::vector<uint8_t> TextLineBytes(const std::vector<std::string>& lines) {
    std::vector<uint8_t> bytes;
    for (const auto& text : lines) {
        TextLine line{};
        line.Text.assign(text);
        auto lb = RecordBytes(line);
        bytes.insert(bytes.end(), lb.begin(), lb.end());
    }
    return bytes;
}

// The body uses root_ because the parameter has already been moved from. This create_directories
// overload throws if the directory cannot be made.
BbsTree::BbsTree(std::string root) : root_(std::move(root)) { fs::create_directories(root_); }

std::string BbsTree::Path(std::string_view relative) const {
    return relative.empty() ? root_ : root_ + "/" + std::string(relative);
}

// Replaces the whole file: trunc drops earlier contents, and an empty vector leaves a file of
// length zero, which CreateMessageBase relies on.
void BbsTree::WriteFile(std::string_view relative, const std::vector<uint8_t>& bytes) const {
    const fs::path p = Path(relative);
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A file that cannot be opened reads as an empty vector, the same result as an empty file.
std::vector<uint8_t> BbsTree::ReadFile(std::string_view relative) const {
    std::ifstream in(Path(relative), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The node is a character, not a number: '1' gives EXPRESS.CF1.
void BbsTree::WriteNodeConfig(char node, const NodeConfig& config) {
    WriteFile(std::string("EXPRESS.CF") + node, RecordBytes(config));
}

void BbsTree::WriteDropFile(char node, const DropRecord& drop, const std::vector<uint8_t>& tail,
                            std::string_view directory) {
    auto bytes = RecordBytes(drop);
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    std::string name = std::string("PCEDOOR.DA") + node;
    WriteFile(directory.empty() ? name : std::string(directory) + "/" + name, bytes);
}

void BbsTree::WriteConferences(const std::vector<std::string>& conferencePaths) {
    std::vector<uint8_t> bytes;
    for (const auto& path : conferencePaths) {
        ConferenceRecord r{};
        r.ConferencePath.assign(path);
        auto rb = RecordBytes(r);
        bytes.insert(bytes.end(), rb.begin(), rb.end());
    }
    WriteFile("CONFER.CFG", bytes);
}

void BbsTree::CreateMessageBase(std::string_view relativeDir) {
    const std::string base = relativeDir.empty() ? "MSGBASE" : std::string(relativeDir) + "/MSGBASE";
    WriteFile(base + "/HEADERS.DAT", {});
    WriteFile(base + "/MSGTEXT.DAT", {});
}

// Reads the file, adds one record at the end and writes it all back; a missing HEADERS.DAT is thus
// created with this one record. MSGTEXT.DAT is not touched, so the caller keeps the header's line
// numbers in step with the text.
void BbsTree::AppendHeader(std::string_view relativeDir, const MessageHeader& header) {
    const std::string file =
        (relativeDir.empty() ? std::string() : std::string(relativeDir) + "/") + "MSGBASE/HEADERS.DAT";
    auto bytes = ReadFile(file);
    auto hb = RecordBytes(header);
    bytes.insert(bytes.end(), hb.begin(), hb.end());
    WriteFile(file, bytes);
}
