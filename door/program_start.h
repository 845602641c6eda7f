// The program's start-up, in the order the modules depend on each other.
// Shared by the door's main() and the test programs that stand in for it.
#pragma once

// Arguments, signal handling and the node's local console. Its exit handler
// is installed first, so the terminal is restored last at every end.
void StartLocalConsole(int argc, char** argv);

// The serial driver's exit handler, the caller console's interpreter, the
// session (whose exit path runs first at every end from then on), and the
// sysop console's hooks into the caller console's key wait. The sysop's bar
// is not drawn here: the door draws it (SysopConsoleStart) once the caller
// has the first byte, which needs none of it.
void StartSession();

// The sysop console's hotkeys and minutes field, handed to the caller console.
void InstallSysopConsoleHooks();

// Every module's state for the run back to where a program starts, for
// tests and fuzz targets that run the modules more than once in one process
// (the screen and the program's arguments stay the caller's to set).
void ResetProgramState();
