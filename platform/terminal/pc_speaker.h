// The node's beep. A terminal has one sound, its bell, which rings at once
// and takes none of the door's time: the beep runs beside the door's work,
// never in its way. While one is still sounding (for the length of its
// tune) another is left out, so a burst of bells is one beep, not a queue
// of them, and a caller who types BELs never slows the echo.
#pragma once

// Rings the bell unless the last beep is still sounding; `millis` is this
// beep's length. Returns at once.
void SpeakerBeep(int millis);
// Silence at once: the next beep rings (a fresh screen).
void SpeakerSilence();
