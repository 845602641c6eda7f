// The sysop's status bar: two rows at the top of the node's screen, drawn
// into the emulated screen, with the door's window below it. Its pages show
// the caller's record, the hotkeys and the door's title.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/terminal/text_screen.h"

// Chosen by F1..F7; F10 hides the bar and gives the rows back to the door.
enum class BarPage : uint8_t { Caller = 1, History, Transfers, Periods, Line, Help, About };
inline constexpr int BarRows = 2;
inline constexpr int BarPageCount = 7;

// Where the data pages show the minutes left: three digits ending in column 80.
inline constexpr int MinutesColumn = 78;

using BarRow = std::array<ScreenCell, ScreenColumns>;
using BarImage = std::array<BarRow, BarRows>;

// The page as cells, from the session's record and colours; minutesText is
// what the minutes field shows.
BarImage ComposeBarPage(BarPage page, std::string_view minutesText);
std::string BarRowText(const BarRow& row);
// Three characters for the minutes field: the number right-aligned, held
// to what fits, or dashes when no limit runs.
std::string MinutesFieldText(bool limitActive, int minutes);

void ShowBar(BarPage page);   // shows the bar (window to rows 3..last) with that page
void HideBar();               // window back to the whole screen
void RedrawBar();             // again, after the record or the screen mode changed
bool BarShown();
void ResetBar();  // the state only: the screen is the caller's to reset
BarPage CurrentBarPage();
bool BarPageHasMinutes(BarPage page);

// A message on the bar's second row, kept until the bar is drawn again.
void BarNotice(std::string_view text);
// Reads a line typed at the local keyboard on the bar's second row. The
// caller's keys are ignored meanwhile; the watchdogs keep running. False
// when the sysop pressed Esc.
bool BarPrompt(std::string_view label, std::string& text, std::size_t maximum);
bool BarPromptActive();

// Moves the door's window and keeps the cursor on the same screen row where
// the window still holds it.
void SetDoorWindow(int topRow);
