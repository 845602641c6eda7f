// Structured values taken from the front of a fuzz input. Every read is
// defined for any input: once the bytes run out, reads give zeros and
// empty texts, so a short input is simply a short run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool Empty() const { return pos_ >= size_; }
    std::size_t Left() const { return size_ - pos_; }

    uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    bool Flag() { return Byte() & 1; }
    uint16_t Word() { return uint16_t(Byte() | Byte() << 8); }
    uint32_t Long() { return uint32_t(Word()) | uint32_t(Word()) << 16; }
    // A value in low..high, from as few bytes as the range needs (1, 2 or 4).
    int Pick(int low, int high) {
        const uint32_t span = uint32_t(high - low) + 1;
        const uint32_t raw = span <= 256 ? Byte() : span <= 65536 ? Word() : Long();
        return low + int(raw % span);
    }
    // A length byte (held to maximum) and that many bytes.
    std::string Text(std::size_t maximum) {
        std::size_t length = Byte();
        if (length > maximum) length = maximum;
        return Take(length);
    }
    std::string Take(std::size_t count) {
        if (count > Left()) count = Left();
        std::string out(reinterpret_cast<const char*>(data_ + pos_), count);
        pos_ += count;
        return out;
    }
    std::string Rest() { return Take(Left()); }

private:
    const uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};
