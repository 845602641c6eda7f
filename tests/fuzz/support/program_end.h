// In the fuzz and replay builds the program's end unwinds: ProgramExit
// runs the end-of-program handlers as always, then throws ProgramEnded
// back to the target instead of exiting the process.
#pragma once

#include <utility>

struct ProgramEnded {
    int code;
};

// Makes every later ProgramExit throw ProgramEnded.
void UnwindAtProgramEnd();

// Runs one pass of a real code path; the exit code it ended with, or -1
// when it returned without ending the program.
template <typename Body>
int RunToProgramEnd(Body&& body) {
    UnwindAtProgramEnd();
    try {
        std::forward<Body>(body)();
    } catch (const ProgramEnded& end) {
        return end.code;
    }
    return -1;
}
