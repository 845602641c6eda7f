/*
 * Creates the directory lazily and keeps its path in one function-local static that creation,
 * emptying and removal at exit share.
 */
#include "tests/fuzz/support/scratch_dir.h"

#include <cstdlib>
#include <filesystem>

namespace {

std::string& Path() {
    static std::string path;
    return path;
}

void RemoveScratch() {
    std::error_code ec;
    std::filesystem::remove_all(Path(), ec);
}

}  // namespace

const std::string& ScratchDir() {
    std::string& path = Path();
    if (path.empty()) {
        const char* base = std::getenv("TMPDIR");
        // mkdtemp overwrites the six X's in place, hence a mutable string.
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/tollnote-fuzz-XXXXXX";
        if (!mkdtemp(pattern.data())) std::abort();
        path = pattern;
        // Registered after the static path is constructed, so the handler runs before the string's
        // destructor.
        std::atexit(RemoveScratch);
    }
    return path;
}

const std::string& EmptyScratchDir() {
    const std::string& path = ScratchDir();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(path, ec)) std::filesystem::remove_all(entry, ec);
    return path;
}
