// Carrier changes on a port with modem lines. With CLOCAL set the kernel
// sends no hang-up when DCD drops, and a wait that sleeps until a key or a
// minute would not see it: a small thread sleeps in TIOCMIWAIT instead and
// wakes the program's waits through an eventfd. It only wakes; whether the
// carrier is gone is read on the main line (TIOCMGET), as always.
#pragma once

struct ComPortState;

// Starts the watcher for an open port with modem lines; false when it
// cannot run (no thread), and the waits then look every so often instead.
bool CarrierWatchStart(ComPortState& port);
// Stops and joins it; the port's descriptor stays open.
void CarrierWatchStop(ComPortState& port);
