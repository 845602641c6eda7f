// Interim: the local mirror is not drawn yet.
#include "console/ansi_interpreter.h"

void AnsiReset() {}
void AnsiWrite(uint8_t) {}
void LocalBeep() {}
