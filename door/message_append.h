// Appending one message to a conference's message base: the lines to
// MSGBASE\MSGTEXT.DAT, then the header to MSGBASE\HEADERS.DAT, both held
// with other writers locked out, flushed to disk, and undone on failure.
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

struct AppendResult {
    int error = 0;                  // 0, or 100 / 101 / 103 as the run time numbers them
    bool headersNotOpened = false;  // each file that could not be opened
    bool textNotOpened = false;
    MessageHeader header{};         // the header as written
};

// Pauses between attempts to open a file that another node holds.
inline constexpr int OpenAttempts = 40;
inline constexpr int OpenPauseMillis = 25;

// ConferencePath completed with "\" and "MSGBASE\".
std::string MessageBaseDirectory(std::string_view conferencePath);

// Stores the message in the base in `directory` (DOS form, ending in "\").
// On any error both files are left as they were.
AppendResult AppendMessage(std::string_view directory, const NewMessage& message);
