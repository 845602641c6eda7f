// The two passes over the BBS's arguments. The first settles where the
// node's files are (N, P, ?); the second, after the drop file was read,
// overrides what it said (A, C, D, L, Q, T). Every argument must be a switch.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

void FirstSwitchPass();
void SecondSwitchPass();
// Whether the first pass would reach a "?" switch before it stops at a bad
// argument; it changes nothing. Lets the help come up without PCEXPRESS.
bool HelpSwitchAhead();

// What the first pass would settle, read without reporting anything: the
// node's digit and the drop file's directory (empty: HomeDir), and whether
// switch L is given. False when the first pass would stop (a bad
// argument, a bad node, the help): the start-up then reports it itself.
struct NodeSwitches {
    char node = '0';
    std::string dropDir;
    bool local = false;
};
bool ReadNodeSwitches(NodeSwitches& found);

// Names the faulty argument on the local screen and ends the run with the
// code: 2 an unknown switch, 3 a value that is not a number, 4 a bad node.
[[noreturn]] void CommandLineError(std::string_view text, uint8_t code);
// The switches' help on the local screen; ends the run with code 0.
[[noreturn]] void ShowSwitchHelp();
// Its lines, for --help on standard output too.
std::vector<std::string> SwitchHelpLines();
