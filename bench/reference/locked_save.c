/* The floor for one save: the same whole-file locks taken blocking, in the
 * door's order, the same appends (the lines, the header, the charged drop
 * record) and the same three fdatasync calls, with nothing else.
 * usage: locked_save MSGBASE-DIR DROP-FILE LINES
 * It opens nothing until a byte arrives on stdin, and writes one byte to
 * stdout once the save is on disk. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { HeaderSize = 154, LineSize = 81, DropSize = 1704 };

static int OpenLocked(const char* path) {
    int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) return -1;
    struct flock lock;
    memset(&lock, 0, sizeof lock);
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    while (fcntl(fd, F_OFD_SETLKW, &lock) != 0) {}
    return fd;
}

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    char headersPath[4096], textPath[4096];
    snprintf(headersPath, sizeof headersPath, "%s/HEADERS.DAT", argv[1]);
    snprintf(textPath, sizeof textPath, "%s/MSGTEXT.DAT", argv[1]);
    const int lines = atoi(argv[3]);
    char go;
    if (read(0, &go, 1) != 1) return 2;

    const int headers = OpenLocked(headersPath), text = OpenLocked(textPath);
    if (headers < 0 || text < 0) return 2;
    struct stat hs, ts;
    fstat(headers, &hs);
    fstat(text, &ts);
    unsigned char header[HeaderSize];
    memset(header, 0, sizeof header);
    int64_t first = (ts.st_size + LineSize - 1) / LineSize;
    if (hs.st_size >= HeaderSize) {
        if (pread(headers, header, HeaderSize, hs.st_size - HeaderSize) != HeaderSize) return 2;
        int32_t last;
        memcpy(&last, header + 150, 4);
        if (last + 1 > first) first = last + 1;
    }
    unsigned char line[LineSize];
    memset(line, 0, sizeof line);
    line[0] = 4;
    memcpy(line + 1, "line", 4);
    for (int i = 0; i < lines; ++i)
        if (pwrite(text, line, LineSize, (first + i) * LineSize) != LineSize) return 2;
    if (fdatasync(text) != 0) return 2;
    int32_t firstLine = (int32_t)first, lastLine = (int32_t)(first + lines - 1);
    memcpy(header + 146, &firstLine, 4);
    memcpy(header + 150, &lastLine, 4);
    if (pwrite(headers, header, HeaderSize, hs.st_size) != HeaderSize) return 2;
    if (fdatasync(headers) != 0) return 2;
    const int drop = OpenLocked(argv[2]);
    unsigned char record[DropSize];
    if (drop < 0 || pread(drop, record, DropSize, 0) != DropSize) return 2;
    record[0] ^= 0;
    if (pwrite(drop, record, DropSize, 0) != DropSize || fdatasync(drop) != 0) return 2;
    close(drop);
    close(text);
    close(headers);
    return write(1, "S", 1) == 1 ? 0 : 2;
}
