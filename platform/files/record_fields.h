// Little-endian fields and counted strings as the BBS stores them.
// Every member has alignment 1, so records built from them have no padding
// and can be read and written as raw bytes.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

struct LeWord {  // unsigned 16-bit
    std::array<uint8_t, 2> raw{};
    uint16_t get() const { return uint16_t(raw[0] | (raw[1] << 8)); }
    void set(uint16_t v) { raw[0] = uint8_t(v); raw[1] = uint8_t(v >> 8); }
};

struct LeInteger {  // signed 16-bit
    std::array<uint8_t, 2> raw{};
    int16_t get() const { return int16_t(uint16_t(raw[0] | (raw[1] << 8))); }
    void set(int16_t v) { raw[0] = uint8_t(v); raw[1] = uint8_t(uint16_t(v) >> 8); }
};

struct LeLongint {  // signed 32-bit
    std::array<uint8_t, 4> raw{};
    int32_t get() const {
        return int32_t(uint32_t(raw[0]) | uint32_t(raw[1]) << 8 | uint32_t(raw[2]) << 16 |
                       uint32_t(raw[3]) << 24);
    }
    void set(int32_t v) {
        auto u = uint32_t(v);
        for (auto& b : raw) { b = uint8_t(u); u >>= 8; }
    }
};

// One length byte followed by N character bytes. Bytes after the text carry
// no meaning but are kept, so a record read and written back is unchanged.
// A length byte above N (a damaged or foreign file) reads as N characters.
template <std::size_t N>
struct CountedString {
    std::array<uint8_t, N + 1> raw{};
    static constexpr std::size_t capacity = N;
    std::size_t size() const { return std::min<std::size_t>(raw[0], N); }
    std::string str() const { return std::string(reinterpret_cast<const char*>(&raw[1]), size()); }
    void assign(std::string_view s) {
        const std::size_t n = std::min(s.size(), N);
        raw[0] = uint8_t(n);
        if (n) std::memcpy(&raw[1], s.data(), n);
    }
};

static_assert(sizeof(LeWord) == 2 && alignof(LeWord) == 1);
static_assert(sizeof(LeInteger) == 2 && alignof(LeInteger) == 1);
static_assert(sizeof(LeLongint) == 4 && alignof(LeLongint) == 1);
static_assert(sizeof(CountedString<30>) == 31 && alignof(CountedString<30>) == 1);
