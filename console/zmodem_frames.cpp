#include "console/zmodem_frames.h"

#include <cstring>

namespace {

constexpr uint8_t Xon = 0x11;
constexpr int Unfinished = 0, NoHeader = -1;

bool HexDigit(uint8_t b) { return (b >= '0' && b <= '9') || (b >= 'a' && b <= 'f') || (b >= 'A' && b <= 'F'); }

// The length of the whole header at s, Unfinished when s is the start of
// one, NoHeader when it is not one.
int MatchHeader(const uint8_t* s, std::size_t n) {
    std::size_t i = 1;
    const bool twoPads = n > 1 && s[1] == ZmodemPad;
    if (twoPads) i = 2;
    if (i >= n) return Unfinished;
    if (s[i++] != ZmodemDle) return NoHeader;
    if (i >= n) return Unfinished;
    const uint8_t kind = s[i++];
    if (kind == 'B') {
        if (!twoPads) return NoHeader;
        for (int digit = 0; digit < 14; ++digit, ++i) {
            if (i >= n) return Unfinished;
            if (!HexDigit(s[i])) return NoHeader;
        }
        if (i >= n) return Unfinished;
        if (s[i++] != '\r') return NoHeader;
        if (i >= n) return Unfinished;
        // lrzsz sends the LF with its high bit set.
        if (s[i] != '\n' && s[i] != 0x8a) return NoHeader;
        return int(i + 1);
    }
    if (kind == 'A' || kind == 'C') {
        // Type, four flag bytes, then a CRC of two bytes (A) or four (C),
        // each byte perhaps escaped by a ZDLE.
        const int bytes = kind == 'A' ? 7 : 9;
        for (int b = 0; b < bytes; ++b) {
            if (i >= n) return Unfinished;
            if (s[i] == ZmodemDle && ++i >= n) return Unfinished;
            ++i;
        }
        return int(i);
    }
    return NoHeader;
}

constexpr uint8_t FinishType = 8;  // ZFIN

// The receiver's ZFIN: type 08 in a hex header, type byte 8 in a binary one.
bool SessionEnd(const uint8_t* s) {
    const std::size_t kindAt = s[1] == ZmodemPad ? 3 : 2;
    if (s[kindAt] == 'B') return s[kindAt + 1] == '0' && s[kindAt + 2] == '8';
    return s[kindAt + 1] == FinishType;
}

}  // namespace

ZmodemFrameScan DropZmodemHeaders(ZmodemFrameFilter& filter, const uint8_t* in, std::size_t count, uint8_t* out,
                                  bool flush) {
    ZmodemFrameScan scan;
    // What is held comes first; `out` has room for it, and what is kept
    // is never longer than what came in, so the scan works in `out` itself.
    std::memmove(out + filter.heldCount, in, count);
    std::memcpy(out, filter.held.data(), filter.heldCount);
    const std::size_t total = filter.heldCount + count;
    filter.heldCount = 0;
    std::size_t i = 0;
    if (filter.headerJustEnded && total > 0 && out[0] == Xon) i = 1;
    filter.headerJustEnded = false;
    while (i < total) {
        if (out[i] != ZmodemPad) {
            out[scan.kept++] = out[i++];
            continue;
        }
        const int length = MatchHeader(out + i, total - i);
        if (length > 0) {
            ++scan.headers;
            if (SessionEnd(out + i)) scan.sessionEnd = true;
            i += std::size_t(length);
            // The XON that follows most hex headers belongs to them.
            if (i < total && out[i] == Xon) ++i;
            filter.headerJustEnded = i == total;
            continue;
        }
        if (length == Unfinished && !flush && total - i <= filter.held.size()) {
            filter.heldCount = total - i;
            std::memmove(filter.held.data(), out + i, filter.heldCount);
            break;
        }
        out[scan.kept++] = out[i++];
    }
    return scan;
}
