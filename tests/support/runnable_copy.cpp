/*
 * Copies a file once into a directory under /tmp that other users can enter, and answers later
 * calls from a map of source to copy. The directory is made at the first copy and removed by the
 * destructor of the one static CopyDir at normal exit. System paths skip all this.
 */
#include "tests/support/runnable_copy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>

namespace {

class CopyDir {
public:
    ~CopyDir() {
        if (path_.empty()) return;
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    // Each file once per process; copies of one name from two places are
    // kept apart by a number.
    std::string Copy(const std::string& from) {
        if (const auto found = copies_.find(from); found != copies_.end()) return found->second;
        if (path_.empty()) {
            std::string tmpl = "/tmp/tollnote-run-XXXXXX";
            if (!mkdtemp(tmpl.data())) std::abort();
            // mkdtemp makes the directory with mode 0700, which would shut out other users.
            chmod(tmpl.c_str(), 0755);
            path_ = tmpl;
        }
        namespace fs = std::filesystem;
        // The map's size is the number: "/a/x.so" and "/b/x.so" become 0/x.so and 1/x.so. A failed
        // copy adds no entry, so the next one uses the same number again.
        const std::string sub = path_ + "/" + std::to_string(copies_.size());
        fs::create_directory(sub);
        chmod(sub.c_str(), 0755);
        const std::string to = sub + "/" + fs::path(from).filename().string();
        std::error_code ec;
        fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
        if (ec) return from;  // the test then fails on the original, naming it
        chmod(to.c_str(), 0755);
        copies_[from] = to;
        return to;
    }

private:
    std::string path_;
    std::map<std::string, std::string> copies_;
};

bool OfTheSystem(const std::string& path) {
    for (const char* prefix : {"/usr/", "/bin/", "/lib/", "/lib64/", "/sbin/"})
        if (path.rfind(prefix, 0) == 0) return true;
    return false;
}

}  // namespace

std::string RunnableCopy(const std::string& path) {
    static CopyDir dir;
    return OfTheSystem(path) ? path : dir.Copy(path);
}
