// Where the reads of a stream end: the sizes of the pieces that deliver
// the same bytes, drawn from a seed, so that a target can run one input
// whole and again in pieces and compare. Mostly short pieces (a byte, a
// few), now and then an empty read or a long one.
#pragma once

#include <cstddef>
#include <cstdint>

class ReadSplits {
public:
    ReadSplits(uint32_t seed, std::size_t longest) : state_(seed | 1u), longest_(longest ? longest : 1) {}

    std::size_t Next() {
        // xorshift32: cheap, and the same pieces for the same seed everywhere.
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        switch (state_ % 8) {
        case 0: return 0;
        case 1: case 2: return 1;
        case 3: case 4: return 1 + (state_ >> 8) % 4;
        default: return (state_ >> 8) % (longest_ + 1);
        }
    }

private:
    uint32_t state_;
    std::size_t longest_;
};
