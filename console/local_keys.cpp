#include "console/local_keys.h"

#include "platform/terminal/local_keyboard.h"

namespace {

const LocalKeySource realKeyboard{LocalKeyPressed, LocalReadByte, LocalKeyboardFd,
                                  LocalKeyboardTimeoutMillis};
const LocalKeySource* currentKeys = &realKeyboard;

}  // namespace

const LocalKeySource& LocalKeys() { return *currentKeys; }

void OverrideLocalKeys(const LocalKeySource* source) { currentKeys = source ? source : &realKeyboard; }
