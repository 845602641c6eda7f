// Colour-coded output to the caller, mirrored on the local screen.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

void Print(std::string_view text);
void PrintLn(std::string_view text);
void NewLine();
void SaveCursor();
void RestoreCursor();
void ClearScreen();

// Print's expansion: the text cut at 255, its "|" codes, then its "@" codes.
std::string ExpandColourCodes(std::string_view text);

// Bytes as they are, with no colour codes and no cut at 255 (display
// files, chat text, a screen redraw): to the caller in blocks as large as
// the transmit buffer takes, and mirrored on the local screen.
void PrintRaw(std::string_view bytes);
// The same to the caller only (unless local); the local screen is left alone.
void SendRaw(std::string_view bytes);

void SendChar(uint8_t byte);
void ReleaseTimeSlice();
