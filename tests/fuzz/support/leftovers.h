// What a fuzz input may leave behind once its run has ended: descriptors
// and locks. Each target checks them after every input, so that one input
// cannot change the next.
#pragma once

#include <string>

// The descriptors this process has open now.
int OpenDescriptors();
// Whether a write lock on the whole file would be granted now (a missing
// file holds no lock).
bool LockFree(const std::string& path);
