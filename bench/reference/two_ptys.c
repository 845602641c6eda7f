/* The floor for a file typed to the caller with the node's screen mirrored:
 * read a file a block at a time and write each block to the caller's line
 * and to the node's terminal.
 * usage: two_ptys FILE LINE TERMINAL */
#include <fcntl.h>
#include <unistd.h>

static int WriteAll(int fd, const char* p, ssize_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, (size_t)n);
        if (w <= 0) return -1;
        p += w;
        n -= w;
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    int in = open(argv[1], O_RDONLY), line = open(argv[2], O_WRONLY | O_NOCTTY),
        terminal = open(argv[3], O_WRONLY | O_NOCTTY);
    if (in < 0 || line < 0 || terminal < 0) return 2;
    char block[4096];
    ssize_t n;
    while ((n = read(in, block, sizeof block)) > 0)
        if (WriteAll(line, block, n) != 0 || WriteAll(terminal, block, n) != 0) return 2;
    return n == 0 ? 0 : 2;
}
