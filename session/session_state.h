// The session's state for the whole run: flags settled by SessionStart,
// the BBS's two records, and the session clock's starting point.
#pragma once

#include <cstdint>
#include <string>
#include "platform/process/clock.h"
#include "platform/files/record_fields.h"
#include "session/drop_record.h"
#include "session/node_config.h"

// What the caller's terminal speaks: the PC's code page, or UTF-8
// ($TOLLNOTE_CHARSET). Stored text is CP437 either way.
enum class CallerCharset : uint8_t { Cp437, Utf8 };

struct SessionState {
    bool AnsiEnabled = false;
    bool LocalMode = true;
    bool QuietMode = false;
    bool CarrierCheck = true;
    bool DirectWrites = true;    // nothing to switch on Linux; kept for the D switch
    bool Monochrome = false;
    char NodeNumber = '0';
    // DOS paths are cut to 79 characters as the BBS cuts them; a host path
    // keeps its length (up to the 255 of any text).
    CountedString<255> HomeDir;  // PCEXPRESS, with trailing backslash
    CountedString<255> DropDir;  // HomeDir, or the P switch's directory
    bool DropRead = false;
    bool NodeConfigRead = false;
    int16_t TimeLimitMinutes = 0;
    bool TimeLimitActive = false;
    WallReading SessionStart;  // when the limit's clock started
    uint16_t SavedTextMode = 0;
    uint8_t SavedTextAttr = 0x07;
    uint8_t StatusTextColour = 7;
    uint8_t StatusHighlightColour = 15;
    uint8_t StatusBackground = 1;
    CallerCharset Charset = CallerCharset::Cp437;
};

inline constexpr std::string_view KitVersionText = "2.22";
inline constexpr std::size_t DosPathLimit = 79;

// A directory as the session keeps it: a DOS path cut to 79 characters,
// a host path whole.
std::string CutDirectory(std::string_view directory);

extern SessionState Session;
extern DropRecord Drop;
extern NodeConfig Node;
// The three back to what a program holds before its start (tests, fuzz targets).
void ResetSessionRecords();
