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

void SendChar(uint8_t byte);
void ReleaseTimeSlice();
