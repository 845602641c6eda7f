// Builds a BBS home directory on the host: node files, conference list and
// message bases, with chosen fields. Used by tests, the demo and tools.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "door/message_base_records.h"
#include "session/drop_record.h"
#include "session/node_config.h"

// A caller with sensible values: name, ANSI on, remote on COM1, 60 minutes,
// 1,000,000 bytes of upload credit, conference 1.
DropRecord SampleDropRecord();
// A node configuration with a sysop name, a display directory and the
// default colour texts.
std::unique_ptr<NodeConfig> SampleNodeConfig();

std::vector<uint8_t> RecordBytes(const void* record, std::size_t size);
template <class Record>
std::vector<uint8_t> RecordBytes(const Record& r) { return RecordBytes(&r, sizeof r); }

// MSGTEXT.DAT records, one per line, the bytes after each text zero.
std::vector<uint8_t> TextLineBytes(const std::vector<std::string>& lines);

class BbsTree {
public:
    explicit BbsTree(std::string root);  // host directory, created if missing
    const std::string& root() const { return root_; }
    std::string Path(std::string_view relative) const;  // root + "/" + relative

    void WriteNodeConfig(char node, const NodeConfig& config);
    // The drop file, optionally followed by bytes the BBS keeps after it.
    void WriteDropFile(char node, const DropRecord& drop, const std::vector<uint8_t>& tail = {},
                       std::string_view directory = "");
    // CONFER.CFG with one record per conference path (DOS form as given).
    void WriteConferences(const std::vector<std::string>& conferencePaths);
    // host directory/MSGBASE with empty HEADERS.DAT and MSGTEXT.DAT.
    void CreateMessageBase(std::string_view relativeDir);
    void AppendHeader(std::string_view relativeDir, const MessageHeader& header);

    void WriteFile(std::string_view relative, const std::vector<uint8_t>& bytes) const;
    std::vector<uint8_t> ReadFile(std::string_view relative) const;

private:
    std::string root_;
};
