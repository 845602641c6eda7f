#include "console/carrier_watchdog.h"

#include "platform/process/program_exit.h"
#include "platform/process/wait.h"
#include "platform/serial/serial_port.h"
#include "session/session_exit.h"
#include "session/session_state.h"

namespace {

// Not on the way out: the exit path's own waits (the drop file's retries)
// must finish what they do.
bool Watching() {
    return Session.CarrierCheck && !Session.LocalMode && ComPort != nullptr && !ProgramEnding();
}

DutyWake CarrierWake() {
    if (!Watching()) return {};
    return DutyWake{ComCarrierWakeFd(ComPort), POLLIN, ComCarrierPollMillis(ComPort)};
}

void CheckAfterWait(short revents) {
    if (!Watching()) return;
    if (revents & POLLIN) ComCarrierWakeTaken(ComPort);
    if (CarrierLost()) StopForLostCarrier();
}

}  // namespace

void InstallCarrierWatchdog() {
    // Registered once for the run: a second start keeps the one duty.
    (void)AddWaitDuty(WaitDuty{CarrierWake, CheckAfterWait, DutyServes::WaitsThatMayEnd});
}

bool CarrierLost() { return Watching() && !ComCarrier(ComPort); }

void StopForLostCarrier() { StopWithError("No carrier or carrier lost...", 99); }
