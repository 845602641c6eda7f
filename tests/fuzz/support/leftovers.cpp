/*
 * Counts descriptors through procfs and probes a lock by briefly taking it.
 */
#include "tests/fuzz/support/leftovers.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

int OpenDescriptors() {
    int count = 0;
    DIR* d = opendir("/proc/self/fd");
    while (dirent* e = readdir(d)) count += e->d_name[0] != '.';
    closedir(d);
    return count - 1;  // the directory's own
}

bool LockFree(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return true;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // An F_SETLK request would not see this process's own classic locks; this one does, and the
    // close releases it.
    const bool free = fcntl(fd, F_OFD_SETLK, &lock) == 0;
    close(fd);
    return free;
}
