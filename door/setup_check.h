// tollnote --check: the preflight of a node's set-up. It looks at what a
// run needs (PCEXPRESS and the drives, the node files, CONFER.CFG and every
// conference's message base, the caller's port, sz, the run log) without
// changing anything and without opening the caller's port, prints one line
// per check and ends with 0 when every check passed, 1 otherwise.
#pragma once

[[noreturn]] void RunSetupCheck();
