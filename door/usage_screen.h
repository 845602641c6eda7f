// The screen shown to the sysop when the door is started without arguments.
#pragma once

#include <string>

// Line 4 of the usage screen: the banner between the two frame lines.
std::string UsageBannerLine();
// Writes the usage screen to the local console only.
void ShowUsageScreen();
