// The session clock: the caller's minutes left under the limit in force.
#pragma once

#include <cstdint>

// Whole clock minutes from the session's start taken from TimeLimitMinutes;
// negative once the limit has passed.
int16_t MinutesLeft();
