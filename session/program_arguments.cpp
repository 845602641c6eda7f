#include "session/program_arguments.h"

#include <vector>

namespace {
std::vector<std::string_view> arguments;
}

void SetProgramArguments(int argc, char** argv) {
    arguments.assign(argv + (argc > 0 ? 1 : 0), argv + argc);
}

int ArgumentCount() { return int(arguments.size()); }

std::string_view Argument(int number) {
    return number >= 1 && number <= ArgumentCount() ? arguments[number - 1] : std::string_view{};
}
