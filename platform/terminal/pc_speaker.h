// The PC speaker, as far as a terminal has one: the first Sound after a
// NoSound rings the terminal's bell once; Delay is a real wait.
#pragma once

void Sound(int hertz);
void NoSound();
void Delay(int milliseconds);
