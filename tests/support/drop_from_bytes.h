// The drop file's bytes as the record they hold, the way a test reads back
// what the door wrote; bytes too few for a record give an empty one.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "session/drop_record.h"

inline DropRecord DropFromBytes(const std::vector<uint8_t>& bytes) {
    DropRecord d{};
    if (bytes.size() >= sizeof d) std::memcpy(&d, bytes.data(), sizeof d);
    return d;
}
