#include "platform/files/dos_path.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

std::string Join(const std::string& dir, std::string_view name) {
    if (dir.empty()) return std::string(name);
    if (dir.back() == '/') return dir + std::string(name);
    return dir + "/" + std::string(name);
}

bool Exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// The next component of a path between separators of either kind, from
// `at` on; empty at the end.
std::string_view NextComponent(std::string_view path, std::size_t& at) {
    while (at < path.size() && IsSeparator(path[at])) ++at;
    const std::size_t start = at;
    while (at < path.size() && !IsSeparator(path[at])) ++at;
    return path.substr(start, at - start);
}

// The path with its separators made host ones, when every component is a
// plain name and the whole exists exactly so spelt.
std::optional<std::string> SpelledAsOnDisk(const std::string& root, std::string_view rest) {
    std::string path = root;
    std::size_t at = 0;
    for (std::string_view component; !(component = NextComponent(rest, at)).empty();) {
        if (component == "." || component == "..") return std::nullopt;
        path = Join(path, component);
    }
    if (path.empty() || !Exists(path)) return std::nullopt;
    if (!rest.empty() && IsSeparator(rest.back()) && path.back() != '/') path += '/';
    return path;
}

}  // namespace

std::optional<std::string> FindEntryCaseBlind(const std::string& hostDir, std::string_view name) {
    const std::string dir = hostDir.empty() ? "." : hostDir;
    if (Exists(Join(dir, name))) return std::string(name);
    std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
    if (!d) return std::nullopt;
    const std::string wanted(name);
    std::optional<std::string> best;
    // Several spellings of one DOS name: take the smallest, so the choice
    // does not depend on the directory's order.
    while (const dirent* entry = readdir(d.get())) {
        if (strcasecmp(entry->d_name, wanted.c_str()) != 0) continue;
        if (!best || entry->d_name < *best) best = entry->d_name;
    }
    return best;
}

std::optional<std::string> HostPath(std::string_view dosPath) {
    std::string root;
    std::string_view rest = dosPath;
    bool onDrive = false;
    if (dosPath.size() >= 2 && dosPath[1] == ':' &&
        ((dosPath[0] >= 'A' && dosPath[0] <= 'Z') || (dosPath[0] >= 'a' && dosPath[0] <= 'z'))) {
        std::string variable = "TOLLNOTE_DRIVE_";
        variable += char(dosPath[0] & ~0x20);
        const char* mapped = std::getenv(variable.c_str());
        if (!mapped || !*mapped) return std::nullopt;
        root = mapped;
        rest = dosPath.substr(2);
        if (root.back() != '/') root += '/';
        onDrive = true;
    } else if (!dosPath.empty() && IsSeparator(dosPath[0])) {
        root = "/";
    }

    // The components below the root, each with whether it exists. On a
    // drive, "." stays where it is and ".." goes up but never above the
    // drive's root (on DOS, C:\.. is C:\). A host path or a relative one
    // keeps them for the host to resolve.
    struct Component {
        std::string name;
        bool found;
    };
    std::vector<Component> below;
    const auto hostDir = [&] {
        std::string dir = root;
        for (const Component& c : below) dir = Join(dir, c.name);
        return dir;
    };
    const bool trailingSeparator = !rest.empty() && IsSeparator(rest.back());
    // Spelled as it stands on disk (the usual case): one lstat instead of
    // one per component. The walk below would find the same names; a path
    // with "." or ".." components always takes the walk.
    if (auto direct = SpelledAsOnDisk(root, rest)) return direct;
    std::size_t at = 0;
    for (std::string_view component; !(component = NextComponent(rest, at)).empty();) {
        if (onDrive && component == ".") continue;
        if (onDrive && component == "..") {
            if (!below.empty()) below.pop_back();
            continue;
        }
        const bool parentMissing = !below.empty() && !below.back().found;
        if (component == "." || component == ".." || parentMissing) {
            below.push_back({std::string(component), !parentMissing});
            continue;
        }
        // A name missing in every spelling keeps the one given; the open
        // then fails as "not found".
        const auto found = FindEntryCaseBlind(hostDir(), component);
        below.push_back({found ? *found : std::string(component), found.has_value()});
    }
    std::string current = hostDir();
    if (trailingSeparator && !current.empty() && current.back() != '/') current += '/';
    if (current.empty()) current = ".";
    return current;
}
