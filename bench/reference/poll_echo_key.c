/* The echoed keystroke of a program that, like the door, must wait for
 * more than the line: poll(2) over the line, the keyboard (standard input)
 * and a signal pipe, then read the key and write it to the line and to the
 * node's terminal (standard output). */
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

int main(void) {
    const char* line = getenv("TOLLNOTE_COM1");
    if (!line) return 2;
    int fd = open(line, O_RDWR | O_NOCTTY | O_NONBLOCK);
    int wake[2];
    if (fd < 0 || pipe(wake) != 0) return 2;
    if (write(fd, "ready", 5) != 5) return 2;
    char key;
    for (;;) {
        struct pollfd fds[3] = {{0, POLLIN, 0}, {fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
        if (poll(fds, 3, -1) < 0) return 2;
        if (!(fds[1].revents & POLLIN)) continue;
        if (read(fd, &key, 1) != 1) return 0;
        if (write(fd, &key, 1) != 1 || write(1, &key, 1) != 1) return 2;
    }
}
