// Output of the sysop console that must not pass through the colour-code
// expansion (chat text, display files, line noise), and a copy of the
// door's screen that can be put back after a chat or a file transfer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/terminal/text_screen.h"

// Bytes to the caller (unless local) and then to the local screen, as they are.
void ShowRaw(std::string_view bytes);
void SendRawToCaller(std::string_view bytes);

// A whole screen row of cells, one PutTextAt per run of one attribute.
void PutRowAt(int screenRow, const ScreenCell* cells);

// "The sysop, NAME," from the node's configuration, or "The sysop".
std::string SysopNaming();

struct DoorScreenCopy {
    int rows = 0;                     // window rows copied
    std::vector<ScreenCell> cells;    // rows * 80, window row 1 first
    int column = 1, row = 1;          // cursor, window-relative
    uint8_t attr = 0x07;
};

DoorScreenCopy SaveDoorScreen();
// The caller's terminal has 25 rows whatever the local text mode; the
// rows above the door's window (the status bar) are not the caller's.
inline constexpr int CallerScreenRows = 25;

// Puts the copy back into the current window (its bottom part when the
// window is now shorter), and sends the caller the same picture as far as
// the caller's rows hold it.
void RestoreDoorScreen(const DoorScreenCopy& copy, bool toCaller);
// What the caller is sent for the copy: the `callerRows` rows that end at
// the cursor's row, with ANSI positioning and colours, or as plain lines
// up to the cursor.
std::string CallerRedrawBytes(const DoorScreenCopy& copy, bool ansi, int callerRows);
