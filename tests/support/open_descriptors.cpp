/*
 * Counts the entries of /proc/self/fd, leaving out the dot entries and the descriptor opendir
 * itself holds.
 */
#include "tests/support/open_descriptors.h"

#include <dirent.h>

int OpenDescriptorCount() {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    int count = 0;
    while (const dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.') ++count;
    closedir(dir);
    return count - 1;  // the directory's own
}
