// make-sample-bbs DIR: writes the demo's BBS tree into DIR (created if
// needed) and prints how to start the door on it.
#include <cstdio>
#include <filesystem>
#include <string>

#include "tools/bbs_files/sample_bbs.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr,
                     "Usage: make-sample-bbs DIR\n"
                     "Writes a sample BBS into DIR: node 1 (EXPRESS.CF1, PCEDOOR.DA1, a local\n"
                     "caller with 1,000,000 bytes of upload credit), CONFER.CFG with two\n"
                     "conferences on drive C: and their empty message bases.\n");
        return 2;
    }
    std::error_code ec;
    const std::string dir = std::filesystem::absolute(argv[1], ec).string();
    BbsTree tree(dir);
    BuildSampleBbs(tree);
    std::printf("Sample BBS in %s. Start the door on it with:\n"
                "  TOLLNOTE_DRIVE_C=%s PCEXPRESS='%s' tollnote -N1 -K250000\n",
                dir.c_str(), dir.c_str(), SampleHomeDos);
    return 0;
}
