// poll(2) for the console's key wait.
#include "platform/process/input_wait.h"

#include <poll.h>

#include <array>

#include "platform/terminal/local_keyboard.h"
#include "platform/process/program_exit.h"

namespace {

void PollForInput(const InputWaitSet& set) {
    std::array<pollfd, 3> fds{};
    nfds_t count = 0;
    if (set.keyboardFd >= 0) fds[count++] = {set.keyboardFd, POLLIN, 0};
    if (set.lineFd >= 0)
        fds[count++] = {set.lineFd, short(POLLIN | (set.lineOutput ? POLLOUT : 0)), 0};
    if (SignalWakeFd() >= 0) fds[count++] = {SignalWakeFd(), POLLIN, 0};
    // EINTR needs no handling: the caller re-runs its checks after every wake.
    (void)poll(fds.data(), count, set.timeoutMillis);
}

InputWaitFunction currentWait = PollForInput;

const LocalKeySource realKeyboard{LocalKeyPressed, LocalReadByte, LocalKeyboardFd,
                                  LocalKeyboardTimeoutMillis};
const LocalKeySource* currentKeys = &realKeyboard;

}  // namespace

void WaitForInput(const InputWaitSet& set) { currentWait(set); }

void OverrideInputWait(InputWaitFunction wait) { currentWait = wait ? wait : PollForInput; }

const LocalKeySource& LocalKeys() { return *currentKeys; }

void OverrideLocalKeys(const LocalKeySource* source) { currentKeys = source ? source : &realKeyboard; }
