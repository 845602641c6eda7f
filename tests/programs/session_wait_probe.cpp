// Runs the program's real start-up, then, instead of the door, waits on the
// caller's line and the signal wake-up until a signal or a hang-up ends the
// run, the way the door's key waits will. For the exit-path tests.
//   $SESSION_PROBE_OUTPUT  bytes queued for the caller before the wait
// Reports "Session started." on the node's console once the wait begins.
#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "platform/process/clock.h"
#include "platform/terminal/local_console.h"
#include "platform/process/program_exit.h"
#include "platform/process/wait.h"
#include "platform/serial/serial_port.h"
#include "session/session_exit.h"
#include "door/program_start.h"
#include "sysop/sysop_console.h"
#include "session/session_state.h"

namespace {

void QueueForCaller(const char* text) {
    if (!ComPort || !text) return;
    const std::string bytes(text);
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const std::size_t room = ComTransFree(ComPort);
        const std::size_t n = std::min(room, bytes.size() - sent);
        if (n > 0) ComPutBlock(ComPort, reinterpret_cast<const uint8_t*>(bytes.data()) + sent, n);
        sent += n;
        ComPushOut(ComPort);
        if (n == 0) break;  // the line takes nothing now: leave the rest out
    }
}

}  // namespace

int main(int argc, char** argv) {
    StartLocalConsole(argc, argv);
    StartSession();
    SysopConsoleStart();

    QueueForCaller(std::getenv("SESSION_PROBE_OUTPUT"));
    LocalWriteLn("Session started.");
    LocalFlush();

    TickTimer giveUp;
    NewTimerSecs(giveUp, 120);  // a test that forgot us must not leave us running
    while (!TimerExpired(giveUp)) {
        WaitSet set;
        // A hung-up line polls readable for ever: leave it out once it is gone.
        if (ComPort && !ComHungUp(ComPort)) set.Watch(ComFd(ComPort), POLLIN);
        set.timeoutMillis = 1000;
        Wait(set);
        if (ComPort) {
            while (ComCharReady(ComPort)) (void)ComGetChar(ComPort);
            if (Session.CarrierCheck && !ComCarrier(ComPort)) StopWithError("No carrier or carrier lost...", 99);
        }
    }
    ProgramExit(0);
}
