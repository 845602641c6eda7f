// What a test hands to another user or to LD_PRELOAD, placed where either
// can take it.
#pragma once

#include <string>

// A copy of a program or library of the build in a directory of this test
// process's own: /tmp/tollnote-run-XXXXXX, mode 0755, removed when the
// process ends. The user nobody can run it whatever the permissions of the
// directories above the checkout (a checkout in /root, under mktemp -d),
// and LD_PRELOAD can name it (it splits its value at spaces and colons).
// A file of the system (/usr, /bin, /lib) is returned as it is.
std::string RunnableCopy(const std::string& path);
