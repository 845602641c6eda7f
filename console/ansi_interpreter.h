// The local copy of the caller's output: a small ANSI interpreter that
// turns cursor and colour sequences into moves, erasures and attributes on
// the emulated screen. Its state lasts across texts.
#pragma once

#include <cstdint>

void AnsiReset();
void AnsiWrite(uint8_t byte);
void LocalBeep();
