/*
 * Finds the first readable variant of a display file, reads at most 64 KB of it, cuts it at the
 * DOS end mark and passes the bytes unchanged to ShowRaw. With no DisplayDir set or no readable
 * variant it shows nothing and returns false, so the built-in message can be used.
 */
#include "sysop/display_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/files/dos_path.h"
#include "platform/process/unique_fd.h"
#include "session/session_state.h"
#include "sysop/sysop_output.h"

namespace {

constexpr std::size_t DisplayFileLimit = 64 * 1024;
constexpr char DosEndOfFile = 0x1A;  // a SAUCE record or padding follows

std::string ReadLimited(const std::string& path) {
    std::string content;
    const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.IsOpen()) return content;
    char buffer[4096];
    while (content.size() < DisplayFileLimit) {
        const ssize_t n = read(fd.get(), buffer, sizeof buffer);
        if (n <= 0) break;
        content.append(buffer, std::size_t(n));
    }
    // The size is tested before each read, so after a short read the last one can overshoot by up
    // to 4095 bytes.
    if (content.size() > DisplayFileLimit) content.resize(DisplayFileLimit);
    return content;
}

}  // namespace

bool ShowDisplayFile(std::string_view name) {
    const std::string dir = Node.DisplayDir.str();
    if (dir.empty()) return false;
    std::vector<std::string> names;
    if (Session.AnsiEnabled) names.push_back(std::string(name) + ".ans");
    names.push_back(std::string(name) + ".asc");
    names.push_back(std::string(name));
    for (const std::string& candidate : names) {
        const auto path = HostPath(dir + candidate);
        if (!path || access(path->c_str(), R_OK) != 0) continue;
        std::string content = ReadLimited(*path);
        // A file that begins with the mark becomes empty text but still counts as shown.
        if (const std::size_t end = content.find(DosEndOfFile); end != std::string::npos)
            content.resize(end);
        ShowRaw(content);
        return true;
    }
    return false;
}
