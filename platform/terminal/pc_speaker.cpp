#include "platform/terminal/pc_speaker.h"

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>

#include "platform/terminal/text_screen.h"

namespace {

struct SpeakerState {
    int64_t soundingUntil = 0;  // a beep sounds until then; another waits
};
SpeakerState speaker;

// The kernel's own monotonic clock, asked directly: a sound lasts real
// time, whatever clock the program is given (libfaketime speeds the C
// library's clocks up, slows them down or stops them; a test's override
// stands still).
int64_t RealMillis() {
    timespec ts{};
    syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

void SpeakerBeep(int millis) {
    const int64_t now = RealMillis();
    if (now < speaker.soundingUntil) return;
    speaker.soundingUntil = now + millis;
    ScreenRingBell();
}

void SpeakerSilence() { speaker = SpeakerState{}; }
