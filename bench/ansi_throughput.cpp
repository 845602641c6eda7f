// The local ANSI interpreter's throughput against libvterm, both fed the
// same ANSI art (Debian's ansilove examples) into an 80x25 screen, in the
// same run. Prints both rates and their ratio (target: at least 3).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "console/ansi_interpreter.h"
#include "platform/terminal/text_screen.h"

#ifdef HAVE_VTERM
#include <vterm.h>
#endif

namespace {

const char* const ExamplesDir = "/usr/share/doc/ansilove/examples";

std::string LoadCorpus() {
    std::string corpus;
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(ExamplesDir, ec)) {
        if (entry.path().extension() != ".ans") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        corpus.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return corpus;
}

using Clock = std::chrono::steady_clock;

// Bytes per second of `feed`, repeated over the corpus for about 0.3 s;
// the best of five rounds, so a busy moment on the machine counts least.
template <typename Feed>
double Rate(const std::string& corpus, Feed feed) {
    double best = 0;
    for (int round = 0; round < 5; ++round) {
        size_t bytes = 0;
        const auto start = Clock::now();
        double seconds = 0;
        do {
            feed(corpus);
            bytes += corpus.size();
            seconds = std::chrono::duration<double>(Clock::now() - start).count();
        } while (seconds < 0.3);
        best = std::max(best, double(bytes) / seconds);
    }
    return best;
}

}  // namespace

int main() {
    const std::string corpus = LoadCorpus();
    if (corpus.empty()) {
        std::printf("no ANSI art under %s: install Debian's ansilove package (apt-get install ansilove)\n",
                    ExamplesDir);
        return 1;
    }
    SetTextMode(TextModes::Colour80);
    AnsiReset();
    const double ours = Rate(corpus, [](const std::string& bytes) {
        for (char c : bytes) AnsiWrite(uint8_t(c));
    });
    std::printf("corpus: %zu bytes of ANSI art\n", corpus.size());
    std::printf("AnsiWrite: %.1f MB/s\n", ours / 1e6);
#ifdef HAVE_VTERM
    VTerm* vt = vterm_new(25, 80);
    VTermScreen* screen = vterm_obtain_screen(vt);
    vterm_screen_reset(screen, 1);
    const double theirs = Rate(corpus, [&](const std::string& bytes) { vterm_input_write(vt, bytes.data(), bytes.size()); });
    vterm_free(vt);
    std::printf("libvterm:  %.1f MB/s\n", theirs / 1e6);
    std::printf("ratio:     %.2f (target: at least 3)\n", ours / theirs);
#else
    std::printf("libvterm not found at build time: no comparison (install libvterm-dev)\n");
#endif
    return 0;
}
