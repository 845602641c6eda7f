#pragma once

// The door's dialogue; runs after SessionStart and ends the program.
[[noreturn]] void DoorMain();

// Opens HomeDir's CONFER.CFG for the whole run, or ends the program
// with 0 and a line for the sysop when it is not there.
void OpenConferenceList();
