// Placeholder until the door's dialogue exists: end normally right after
// the session has started, so that every ending of the session runs.
#include "door/door_main.h"

#include "platform/program_exit.h"

void DoorMain() { ProgramExit(0); }
