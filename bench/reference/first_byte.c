/* The floor for a start-up: open the caller's line and write one byte. */
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

int main(void) {
    const char* line = getenv("TOLLNOTE_COM1");
    if (!line) return 2;
    int fd = open(line, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return 2;
    return write(fd, "x", 1) == 1 ? 0 : 2;
}
