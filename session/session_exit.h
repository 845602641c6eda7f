#pragma once

#include <cstdint>
#include <string_view>

int16_t MinutesLeft();
[[noreturn]] void StopWithError(std::string_view message, uint8_t code);
void SessionExit();
void CloseCallerPort();
