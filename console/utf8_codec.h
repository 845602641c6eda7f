// The caller's text on a UTF-8 terminal. Out, CP437 becomes UTF-8 by the
// same table as the node's screen, except for the controls a terminal
// acts on (BEL, BS, TAB, LF, FF, CR, ESC), which stay bytes, so escape
// sequences pass untouched. In, UTF-8 becomes CP437 again: a character the
// code page lacks is dropped, and so is a malformed sequence, without the
// bytes after it. So is the picture of a byte the door acts on: a caller
// who types ← means an arrow, not Esc. Both work on blocks; the decoder keeps a character split
// between two blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The CP437 bytes whose pictures a UTF-8 caller's typing never becomes:
// the keys line input acts on (BS, LF, CR, Esc, DEL) and the controls the
// output sends as themselves, so that their echo would be the control and
// not the picture (BEL rings, TAB moves, FF clears the node's screen).
bool PictureActsAsControl(uint8_t byte);

// Appends the UTF-8 form of CP437 `text` to `out`.
void EncodeCp437AsUtf8(std::string_view text, std::string& out);
// The longest UTF-8 form of one CP437 byte.
inline constexpr std::size_t Utf8PerCp437 = 3;

struct Utf8Decoder {
    char32_t code = 0;   // the bits gathered so far
    uint8_t left = 0;    // continuation bytes still to come
    uint8_t length = 0;  // of the sequence under way
};

// Decodes `count` bytes into CP437 at `out` (room for `count`; may be `in`).
// Returns how many CP437 bytes were written.
std::size_t DecodeUtf8ToCp437(Utf8Decoder& decoder, const uint8_t* in, std::size_t count,
                              uint8_t* out);
