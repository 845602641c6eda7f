/*
 * Creates a uniquely named directory with mkdtemp, aborting if that fails; the destructor removes
 * the tree and ignores errors.
 */
#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <filesystem>

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/tollnote-test-XXXXXX";
    if (!mkdtemp(tmpl.data())) std::abort();
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}
