#pragma once

#include "console/ansi_interpreter.h"
#include "platform/terminal/pc_speaker.h"
#include "platform/terminal/text_screen.h"

// The emulated screen and its interpreter as the program starts them:
// 80x25 in colour, light grey on black, bell on and quiet, no sequence
// under way. Tests share one screen, so each starts from here.
inline void FreshScreen() {
    SetTextMode(TextModes::Colour80);
    SetTextAttr(0x07);
    SetBellEnabled(true);
    SpeakerSilence();
    AnsiReset();
}
