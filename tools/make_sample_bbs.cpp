// make-sample-bbs DIR: writes the demo's BBS tree into DIR (created if
// needed) and prints how to start the door on it.
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "tools/bbs_files/sample_bbs.h"

namespace {

constexpr const char* UsageText =
    "Usage: make-sample-bbs DIR\n"
    "Writes a sample BBS into DIR: node 1 (EXPRESS.CF1, PCEDOOR.DA1, a local\n"
    "caller with 1,000,000 bytes of upload credit), CONFER.CFG with two\n"
    "conferences on drive C: and their empty message bases.\n";

}  // namespace

int main(int argc, char** argv) {
    const std::string_view first = argc > 1 ? argv[1] : "";
    if (argc == 2 && (first == "--help" || first == "-h")) {
        std::fputs(UsageText, stdout);
        return 0;
    }
    // An option is never taken for a directory name ("--help" made one).
    if (argc != 2 || first.empty() || first[0] == '-') {
        std::fputs(UsageText, stderr);
        return 2;
    }
    std::error_code ec;
    const std::string dir = std::filesystem::absolute(argv[1], ec).string();
    if (!std::filesystem::create_directories(dir, ec) && ec) {
        std::fprintf(stderr, "make-sample-bbs: cannot create %s: %s\n", dir.c_str(), ec.message().c_str());
        return 2;
    }
    BbsTree tree(dir);
    BuildSampleBbs(tree);
    std::printf("Sample BBS in %s. Start the door on it with:\n"
                "  TOLLNOTE_DRIVE_C=%s PCEXPRESS='%s' tollnote -N1 -K250000\n",
                dir.c_str(), dir.c_str(), SampleHomeDos);
    return 0;
}
