// The program's arguments, as the BBS gave them (argv[1..]).
#pragma once

#include <string_view>

void SetProgramArguments(int argc, char** argv);
int ArgumentCount();
std::string_view Argument(int number);  // 1-based; "" beyond the last
