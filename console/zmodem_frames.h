// Whole Zmodem headers picked out of the caller's input. After a file
// send the caller's receiver may still send its closing headers (the end
// of session, repeated while it waits for the sender's "OO"); they must not
// become keys. Only whole headers are taken out: a hex header (ZPAD ZPAD
// ZDLE 'B', fourteen hex digits, CR, LF) or a binary one (ZPAD ZDLE 'A' or
// 'C' and its ZDLE-escaped bytes). Ordinary text never holds ZDLE (Ctrl-X),
// so a caller's "**" or "rz" passes; an unfinished header is held back
// until the rest arrives, or given up as text when nothing more comes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

inline constexpr uint8_t ZmodemPad = '*', ZmodemDle = 0x18;
// Longer than any header: a binary one with a CRC-32 whose every byte is
// escaped takes 22 bytes, a hex one 21 with its XON.
inline constexpr std::size_t ZmodemHeaderLimit = 24;
// The sender's last word, which ends the receiver's session.
inline constexpr char ZmodemOverAndOut[] = "OO";

struct ZmodemFrameFilter {
    std::array<uint8_t, ZmodemHeaderLimit> held{};  // the start of a header, still unfinished
    std::size_t heldCount = 0;
    bool headerJustEnded = false;  // the last call ended with a header: its XON may come next
};

struct ZmodemFrameScan {
    std::size_t kept = 0;     // bytes written to `out`
    int headers = 0;          // whole headers taken out
    bool sessionEnd = false;  // one of them was the receiver's ZFIN
};

// Copies what is held and then `count` bytes from `in` to `out`, without
// the whole headers among them; a header still unfinished at the end stays
// held for the next call, unless `flush` (nothing more came in time), when
// it goes out as text. `out` has room for count + ZmodemHeaderLimit bytes.
ZmodemFrameScan DropZmodemHeaders(ZmodemFrameFilter& filter, const uint8_t* in, std::size_t count, uint8_t* out,
                                  bool flush);
