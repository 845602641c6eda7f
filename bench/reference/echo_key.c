/* The floor for an echoed keystroke: read a key from the caller's line,
 * write it back to the line and to the node's terminal (standard output). */
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

int main(void) {
    const char* line = getenv("TOLLNOTE_COM1");
    if (!line) return 2;
    int fd = open(line, O_RDWR | O_NOCTTY);
    if (fd < 0) return 2;
    if (write(fd, "ready", 5) != 5) return 2;
    char key;
    while (read(fd, &key, 1) == 1) {
        if (write(fd, &key, 1) != 1 || write(1, &key, 1) != 1) return 2;
    }
    return 0;
}
