#pragma once

#include <cstdint>
#include <string_view>

void SessionStart();
[[noreturn]] void CommandLineError(std::string_view text, uint8_t code);
[[noreturn]] void ShowSwitchHelp();
void OpenCallerPort();
