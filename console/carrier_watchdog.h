// The carrier watchdog of every wait. Wherever the program sleeps (a key
// wait, output waiting for the line, a pause, a retry) a dropped carrier
// ends the run with 99: a port with modem lines wakes the wait when DCD
// changes, even with CLOCAL set, and a pty's hang-up shows on the line.
#pragma once

// Installed once the session has opened the caller's line.
void InstallCarrierWatchdog();

// The caller's carrier is gone (with CarrierCheck, in a remote session).
bool CarrierLost();
[[noreturn]] void StopForLostCarrier();
