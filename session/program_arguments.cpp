/*
 * Keeps views, not copies, of the strings after argv[0], so argv's text must outlive the lookups;
 * with argc 0 the list is empty.
 */
#include "session/program_arguments.h"

#include <vector>

namespace {
struct ArgumentsState {
    std::vector<std::string_view> arguments;
};
ArgumentsState given;
}  // namespace

void SetProgramArguments(int argc, char** argv) {
    given.arguments.assign(argv + (argc > 0 ? 1 : 0), argv + argc);
}

int ArgumentCount() { return int(given.arguments.size()); }

std::string_view Argument(int number) {
    return number >= 1 && number <= ArgumentCount() ? given.arguments[number - 1] : std::string_view{};
}
