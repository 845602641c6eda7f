// The DOS directory search as the session needs it: does an ordinary file
// of this name (wildcards allowed, case-blind) exist?
#include "platform/files/file_search.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cctype>
#include <memory>
#include <optional>
#include <string>

#include "platform/files/dos_path.h"
#include "platform/files/file_check.h"

namespace {

bool SameLetter(char a, char b) {
    return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
}

// "*" any run of characters, "?" any one, everything else case-blind.
bool WildcardMatch(std::string_view pattern, std::string_view name) {
    std::size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (p < pattern.size() && (pattern[p] == '?' || SameLetter(pattern[p], name[n]))) {
            ++p;
            ++n;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool DosPatternMatch(std::string_view pattern, std::string_view name) {
    if (WildcardMatch(pattern, name)) return true;
    // On DOS "NAME.*" also finds a NAME without an extension.
    if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" &&
        name.find('.') == std::string_view::npos)
        return WildcardMatch(pattern.substr(0, pattern.size() - 2), name);
    return false;
}

bool IsOrdinaryFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

bool FileExists(std::string_view dosName) {
    // DOS names are cut where the BBS's file search cuts them; a host path
    // is searched for in full, or a long home directory would lose the
    // node number at the end of the name.
    if (!IsHostPath(dosName)) dosName = dosName.substr(0, 79);
    const auto cut = dosName.find_last_of("\\/");
    const std::string_view dirPart = cut == std::string_view::npos ? std::string_view{} : dosName.substr(0, cut + 1);
    std::string_view namePart = cut == std::string_view::npos ? dosName : dosName.substr(cut + 1);
    if (cut == std::string_view::npos && dosName.size() >= 2 && dosName[1] == ':') {
        namePart = dosName.substr(2);  // "C:NAME": the drive's directory
    }
    if (namePart.empty()) return false;

    if (namePart.find_first_of("*?") == std::string_view::npos) {
        const auto host = HostPath(dosName);
        return host && IsOrdinaryFile(*host);
    }

    std::optional<std::string> dir;
    if (!dirPart.empty())
        dir = HostPath(dirPart);
    else if (namePart.size() != dosName.size())
        dir = HostPath(dosName.substr(0, 2));
    else
        dir = std::string(".");
    if (!dir) return false;
    std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir->c_str()), closedir);
    if (!d) return false;
    const std::string base = dir->empty() || dir->back() == '/' ? *dir : *dir + "/";
    while (const dirent* entry = readdir(d.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (DosPatternMatch(namePart, name) && IsOrdinaryFile(base + entry->d_name)) return true;
    }
    return false;
}
