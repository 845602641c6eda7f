// The local copy of the caller's output: a small ANSI interpreter that
// turns cursor and colour sequences into moves, erasures and attributes on
// the emulated screen. Its state lasts across texts, so a sequence split
// over two texts still acts as one; a sequence it cannot use is shown as
// text. An empty "m" parameter is a reset (0), as on the caller's terminal.
// Parameters are read up to 32767 and never wrapped: a value above 255 is
// that large value, so a move that far leaves the cursor where it is and
// an unknown attribute number changes nothing.
#pragma once

#include <cstdint>
#include <string_view>

void AnsiReset();
void AnsiWrite(uint8_t byte);
// The same as AnsiWrite for each byte, with runs of plain text in one go.
void AnsiWriteText(std::string_view bytes);
// Two tones, 400 Hz for 150 ms and 300 Hz for 100 ms: one bell on a terminal.
void LocalBeep();
