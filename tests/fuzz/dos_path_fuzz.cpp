// DOS paths on a fuzzed tree of directories and files, with drives mapped
// to directories of it (one drive inside another's directory, one with a
// trailing slash, one unset, one empty).
//
// A path on a mapped drive never maps outside its drive's directory: the
// host path begins with it and holds no "." or ".." below it. Every such
// mapping, and every host path into the tree without "." or "..", agrees
// with a model of the case-blind lookup walked over the tree as it was
// made (exact spelling first, else the smallest spelling that matches),
// and FileExists agrees with the model on whether a file is there.
#include <strings.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/files/dos_path.h"
#include "platform/files/file_search.h"
#include "tests/fuzz/support/fuzz_check.h"
#include "tests/fuzz/support/fuzz_input.h"
#include "tests/fuzz/support/scratch_dir.h"

namespace {

struct Entry {
    std::string name;
    bool directory;
};

// The tree as made: host directory -> its entries.
using Tree = std::map<std::string, std::vector<Entry>>;

const char* const Names[] = {"a", "A", "b", "B", "ab", "Ab", "aB", "AB", "pce", "PCE", "Pce", "x.dat", "X.DAT", "..."};
constexpr int NameCount = sizeof Names / sizeof Names[0];

std::string Join(const std::string& dir, const std::string& name) {
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

void MakeTree(FuzzInput& in, const std::string& top, Tree& tree) {
    std::vector<std::string> dirs = {top};
    tree[top];
    const int count = in.Pick(0, 12);
    for (int i = 0; i < count; ++i) {
        const std::string parent = dirs[std::size_t(in.Pick(0, int(dirs.size()) - 1))];
        const std::string name = Names[in.Pick(0, NameCount - 1)];
        auto& entries = tree[parent];
        bool taken = false;
        for (const Entry& e : entries) taken = taken || e.name == name;
        if (taken) continue;
        const bool directory = in.Flag();
        const std::string path = Join(parent, name);
        if (directory) {
            if (mkdir(path.c_str(), 0755) != 0) continue;
            dirs.push_back(path);
            tree[path];
        } else {
            std::ofstream(path) << "x";
        }
        entries.push_back({name, directory});
    }
}

struct Resolved {
    std::string host;
    bool exists = false;
    bool directory = true;
};

// The model of the lookup: walks the components from `root` over the tree.
Resolved ModelLookup(const Tree& tree, const std::string& root, const std::string& start,
                     const std::vector<std::string>& components, bool trailing) {
    struct Step {
        std::string name;
        bool found;
        bool directory;
    };
    std::vector<Step> below;
    for (const std::string& c : components) {
        if (c == ".") continue;
        if (c == "..") {
            if (!below.empty()) below.pop_back();
            continue;
        }
        std::string dir = root;
        bool parentFound = true;
        for (const Step& s : below) {
            dir = Join(dir, s.name);
            parentFound = s.found && s.directory;
        }
        const auto listed = tree.find(dir);
        std::optional<Entry> match;
        if (parentFound && listed != tree.end()) {
            for (const Entry& e : listed->second)
                if (e.name == c) match = e;
            if (!match)
                for (const Entry& e : listed->second)
                    if (strcasecmp(e.name.c_str(), c.c_str()) == 0 && (!match || e.name < match->name)) match = e;
        }
        below.push_back(match ? Step{match->name, true, match->directory} : Step{c, false, false});
    }
    Resolved r;
    r.host = start;
    for (const Step& s : below) r.host = Join(r.host, s.name);
    if (trailing && r.host.back() != '/') r.host += '/';
    r.exists = below.empty() || below.back().found;
    r.directory = below.empty() || below.back().directory;
    return r;
}

std::vector<std::string> Components(const std::string& rest, bool& trailing) {
    std::vector<std::string> out;
    std::string current;
    for (char c : rest) {
        if (c == '\\' || c == '/') {
            if (!current.empty()) out.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) out.push_back(current);
    trailing = !rest.empty() && (rest.back() == '\\' || rest.back() == '/');
    return out;
}

std::string PathBelow(FuzzInput& in) {
    static const char* const pieces[] = {"\\", "/", "\\\\", ".", "..", "...", "a", "A", "b", "B", "ab", "AB",
                                         "pce", "PCE", "x.dat", "X.DAT", "zz"};
    std::string path;
    const int count = in.Pick(0, 14);
    for (int i = 0; i < count; ++i) {
        const uint8_t pick = in.Byte();
        if (pick < 230) {
            path += pieces[pick % (sizeof pieces / sizeof pieces[0])];
        } else {
            const char c = char(in.Byte());
            path += c == '\0' ? 'x' : c;  // a NUL ends a DOS path anyway
        }
    }
    return path;
}

bool HasDotComponent(const std::vector<std::string>& components) {
    for (const std::string& c : components)
        if (c == "." || c == "..") return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const std::string& top = EmptyScratchDir();
    const std::string c = top + "/c", d = top + "/d";
    mkdir(c.c_str(), 0755);
    mkdir(d.c_str(), 0755);
    Tree tree;
    tree[top] = {{"c", true}, {"d", true}};
    MakeTree(in, c, tree);
    MakeTree(in, d, tree);
    // Drive F is a directory of drive C's tree, when the tree made one.
    std::string f = c;
    for (const auto& [dir, entries] : tree)
        if (dir.size() > f.size() && dir.compare(0, c.size(), c) == 0) f = dir;
    setenv("TOLLNOTE_DRIVE_C", c.c_str(), 1);
    setenv("TOLLNOTE_DRIVE_D", (d + "/").c_str(), 1);
    setenv("TOLLNOTE_DRIVE_F", f.c_str(), 1);
    setenv("TOLLNOTE_DRIVE_G", "", 1);
    unsetenv("TOLLNOTE_DRIVE_E");

    while (!in.Empty()) {
        const int kind = in.Pick(0, 6);
        static const char* const drives[] = {"C:", "c:", "D:", "d:", "F:", "E:", "G:"};
        const bool hostPath = kind == 6;
        const std::string prefix = hostPath ? top + (in.Flag() ? "/" : "\\") : drives[kind];
        const std::string rest = PathBelow(in);
        const std::string dos = prefix + rest;
        const auto host = HostPath(dos);
        if (kind >= 5 && kind != 6) {
            FUZZ_CHECK_MSG(!host.has_value(), dos);  // E: unset, G: empty
            continue;
        }
        FUZZ_CHECK_MSG(host.has_value(), dos);
        bool trailing = false;
        const std::vector<std::string> components = Components(rest, trailing);

        std::string root = kind <= 1 ? c : kind <= 3 ? d : f;
        if (hostPath) {
            if (HasDotComponent(components)) continue;  // the host resolves those
            root = top;
        } else {
            // Inside the drive's directory, with nothing that could climb out.
            const std::string driveTop = root + "/";
            FUZZ_CHECK_MSG(host->compare(0, driveTop.size(), driveTop) == 0, Escaped(dos) + " -> " + Escaped(*host));
            bool unused = false;
            FUZZ_CHECK_MSG(!HasDotComponent(Components(host->substr(driveTop.size()), unused)),
                           Escaped(dos) + " -> " + Escaped(*host));
        }
        // A drive's root is its directory with a slash; the host path's
        // own separator before `rest` counts as a trailing one.
        if (hostPath) trailing = trailing || rest.empty();
        const Resolved model = ModelLookup(tree, root, hostPath ? root : root + "/", components, trailing);
        FUZZ_CHECK_MSG(*host == model.host,
                       Escaped(dos) + " -> " + Escaped(*host) + ", model " + Escaped(model.host));

        if (dos.size() <= 79 && !components.empty() && !trailing &&
            dos.find_first_of("*?") == std::string::npos) {
            const bool file = model.exists && !model.directory;
            FUZZ_CHECK_MSG(FileExists(dos) == file, Escaped(dos));
        }
    }
    return 0;
}
