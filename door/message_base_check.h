// Reading a message base (MSGBASE/HEADERS.DAT and MSGTEXT.DAT) whole, and
// checking that every header's lines are really there, for the door's
// preflight check, the sysop tool and the tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "door/message_base_records.h"

struct MessageBase {
    std::string headersPath, textPath;  // host paths
    int64_t headerBytes = 0, textBytes = 0;
    std::vector<MessageHeader> headers;  // whole records only
    std::vector<TextLine> lines;
};

// The MSGBASE directory for a conference directory, or the directory
// itself when it already holds HEADERS.DAT (names matched case-blind).
std::string MessageBaseDir(const std::string& hostDir);

// Reads both files; nothing and an error text when one cannot be read.
std::optional<MessageBase> ReadMessageBase(const std::string& hostDir, std::string& error);

// Every damage found, one line each; empty when the base is consistent:
// no partial record in HEADERS.DAT, every header's lines inside
// MSGTEXT.DAT and in order, no two messages sharing a line.
std::vector<std::string> CheckMessageBase(const MessageBase& base);

// What is odd but harms nothing, one line each: a partial record at the end
// of MSGTEXT.DAT (the trace of a save cut short before its header was
// written; the next save posts after it), and headers with an empty To or
// From (a header torn so that its first bytes read as zeros).
std::vector<std::string> MessageBaseWarnings(const MessageBase& base);

// The lines of one message (empty when its range is damaged).
std::vector<std::string> MessageText(const MessageBase& base, const MessageHeader& header);

// "1 message", "2 messages": a count and its noun (plural with "s").
std::string Counted(std::size_t count, std::string_view noun);
