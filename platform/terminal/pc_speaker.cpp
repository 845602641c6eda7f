#include "platform/terminal/pc_speaker.h"

#include "platform/process/clock.h"
#include "platform/process/wait.h"
#include "platform/terminal/text_screen.h"

namespace {

bool toneOn = false;

}  // namespace

void Sound(int) {
    // A terminal bell is one ring, so a tune of several tones rings once.
    if (toneOn) return;
    toneOn = true;
    ScreenRingBell();
}

void NoSound() { toneOn = false; }

// The tone's length is kept, but a signal arriving meanwhile is left for
// the caller's next wait: a beep in the middle of output never ends the run.
void Delay(int milliseconds) {
    TickTimer until;
    NewTimerSecs(until, 0);
    until.deadlineMillis += milliseconds;
    for (int64_t left = milliseconds; left > 0;) {
        WaitSet set;
        set.timeoutMillis = int(left);
        set.watchSignals = false;
        Wait(set);
        const int64_t now = TimerRemainingMillis(until);
        if (now >= left) break;  // a test's frozen clock never gets there
        left = now;
    }
}
