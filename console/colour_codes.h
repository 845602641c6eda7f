// Inline colour codes: "|nn" (PC colour numbers and the node's colour
// texts) and "@Xnn" (ANSI attributes and colour digits). With ANSI the codes
// become escape sequences; without it they are only removed.
#pragma once

#include <cstdint>
#include <string>

void ExpandPipeCodes(std::string& text);
void ExpandAtCodes(std::string& text);
// The SGR sequence of a PC colour 0..15 (plus 128 for blink) as the
// foreground, and of a background 0..7; both without the final "m".
std::string ForegroundSequence(uint8_t colour);
std::string BackgroundSequence(uint8_t colour);
