// A planted upward call: a file of the session layer that prints to the
// caller, which only the console above may do. The session's link check,
// given this object beside the session's own, must fail to link it.
#include "console/output.h"

void PlantedSessionGreeting() { PrintLn("planted"); }
