#pragma once

// The door's dialogue; runs after SessionStart and ends the program.
[[noreturn]] void DoorMain();
