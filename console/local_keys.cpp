/*
 * Routes local key reads through a replaceable table of functions, the real keyboard's by default.
 */
#include "console/local_keys.h"

#include "platform/terminal/local_keyboard.h"

namespace {

const LocalKeySource realKeyboard{LocalKeyPressed, LocalReadByte, LocalKeyboardFd,
                                  LocalKeyboardTimeoutMillis};
struct LocalKeysState {
    const LocalKeySource* source = &realKeyboard;
};
LocalKeysState keys;

}  // namespace

const LocalKeySource& LocalKeys() { return *keys.source; }

// Only the pointer is kept, so the source must outlive its use.
void OverrideLocalKeys(const LocalKeySource* source) { keys.source = source ? source : &realKeyboard; }
