// The two passes over the BBS's arguments. The first settles where the
// node's files are (N, P, ?); the second, after the drop file was read,
// overrides what it said (A, C, D, L, Q, T). Every argument must be a switch.
#pragma once

void FirstSwitchPass();
void SecondSwitchPass();
// Whether the first pass would reach a "?" switch before it stops at a bad
// argument; it changes nothing. Lets the help come up without PCEXPRESS.
bool HelpSwitchAhead();
