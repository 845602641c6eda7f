/*
 * Registers a throwing hook, so the program's end unwinds the stack as an exception.
 */
#include "tests/fuzz/support/program_end.h"

#include "platform/process/program_exit.h"

namespace {

[[noreturn]] void ThrowProgramEnded(int code) { throw ProgramEnded{code}; }

}  // namespace

void UnwindAtProgramEnd() { SetProgramEndHook(ThrowProgramEnded); }
