// tollnote-sample-bbs [--remote] DIR: writes a sample BBS into DIR, which
// stands for drive C: (home directory C:\PCE, node 1, two conferences), so
// that the door can be tried before it is hooked into a real BBS. Files
// that exist are never written over: a sample written by mistake into a
// BBS's own tree would destroy its node files and message bases.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "door/door_state.h"
#include "tools/bbs_files/sample_bbs.h"

namespace {

constexpr int ExitOk = 0;
constexpr int ExitNotWritten = 1;
constexpr int ExitUsage = 2;

constexpr const char* UsageText =
    "Usage: tollnote-sample-bbs [--remote] DIR\n"
    "Writes a sample BBS into DIR, which stands for the BBS's drive C:\n"
    "  PCE/EXPRESS.CF1, PCE/PCEDOOR.DA1  node 1: the caller \"Demo Caller\" with\n"
    "                                   1,000,000 bytes of upload credit, local\n"
    "                                   (at the node's keyboard) unless --remote\n"
    "  PCE/CONFER.CFG                   conferences C:\\PCE\\CONF1\\ and C:\\PCE\\CONF2\n"
    "  PCE/CONF1/MSGBASE/*.DAT          two messages from the sysop\n"
    "  PCE/CONF2/MSGBASE/*.DAT          an empty message base\n"
    "  --remote   the caller is on COM1, as the BBS writes it for a caller on a\n"
    "             line (TOLLNOTE_COM1 says which)\n"
    "DIR is created if need be; a file that is there already is never written\n"
    "over (nothing is written then). Try the door on it with:\n"
    "  TOLLNOTE_DRIVE_C=DIR PCEXPRESS='C:\\PCE' tollnote --check -N1\n"
    "  TOLLNOTE_DRIVE_C=DIR PCEXPRESS='C:\\PCE' tollnote -N1 -K250000\n";

// A path as the shell takes it back: in single quotes unless it needs none.
std::string ShellWord(const std::string& text) {
    const bool plain = !text.empty() && text.find_first_not_of(
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+,:@%") == std::string::npos;
    if (plain) return text;
    std::string quoted = "'";
    for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

bool WriteAll(int fd, const std::vector<uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += std::size_t(n);
    }
    return true;
}

// Writes the sample's files under root, each created anew; on a failure the
// files written so far are taken away again and the reason is in `error`.
bool WriteSample(const std::string& root, const std::vector<SampleFile>& files, std::string& error) {
    struct stat st {};
    for (const auto& file : files) {
        const std::string path = root + "/" + file.path;
        if (lstat(path.c_str(), &st) == 0) {
            error = path + " exists: the sample is written only where none of its files are";
            return false;
        }
    }
    std::vector<std::string> written;
    auto undo = [&] {
        for (auto it = written.rbegin(); it != written.rend(); ++it) unlink(it->c_str());
    };
    for (const auto& file : files) {
        const std::string path = root + "/" + file.path;
        std::error_code ec;
        const std::string dir = std::filesystem::path(path).parent_path().string();
        std::filesystem::create_directories(dir, ec);
        if (ec) {
            error = "cannot create " + dir + ": " + ec.message();
            undo();
            return false;
        }
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            error = "cannot create " + path + ": " + std::strerror(errno);
            undo();
            return false;
        }
        written.push_back(path);
        const bool ok = WriteAll(fd, file.bytes);
        const int writeErrno = errno;
        if (close(fd) != 0 || !ok) {
            error = "cannot write " + path + ": " + std::strerror(ok ? errno : writeErrno);
            undo();
            return false;
        }
    }
    return true;
}

// Standard output that could not take everything ends the run with 1 and a
// line on standard error, as coreutils do.
int Finish(int code) {
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "tollnote-sample-bbs: standard output: %s\n", std::strerror(errno));
        return ExitNotWritten;
    }
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::fputs(UsageText, stdout);
        return Finish(ExitOk);
    }
    if (args.size() == 1 && args[0] == "--version") {
        std::printf("Tollnote %.*s\n", int(VersionText.size()), VersionText.data());
        return Finish(ExitOk);
    }
    SampleCaller caller = SampleCaller::Local;
    if (!args.empty() && args[0] == "--remote") {
        caller = SampleCaller::RemoteCom1;
        args.erase(args.begin());
    }
    // An option is never taken for a directory name ("--help" made one).
    if (args.size() != 1 || args[0].empty() || args[0][0] == '-') {
        if (!args.empty() && !args[0].empty() && args[0][0] == '-')
            std::fprintf(stderr, "tollnote-sample-bbs: unknown option '%.*s'\n\n", int(args[0].size()),
                         args[0].data());
        std::fputs(UsageText, stderr);
        return ExitUsage;
    }
    std::error_code ec;
    const std::string root = std::filesystem::absolute(std::string(args[0]), ec).lexically_normal().string();
    const std::string drive = root.size() > 1 && root.back() == '/' ? root.substr(0, root.size() - 1) : root;
    std::string error;
    if (ec || !WriteSample(drive, SampleBbsFiles(caller), error)) {
        std::fprintf(stderr, "tollnote-sample-bbs: %s\n", ec ? ec.message().c_str() : error.c_str());
        return ExitNotWritten;
    }
    const std::string word = ShellWord(drive);
    std::printf("Sample BBS in %s: drive C:, home directory C:\\PCE (%s/PCE).\n", drive.c_str(), drive.c_str());
    if (caller == SampleCaller::RemoteCom1)
        std::printf("The caller is on COM1: TOLLNOTE_COM1 names the line (default /dev/ttyS0).\n");
    std::printf("Check node 1 and start the door on it with:\n"
                "  TOLLNOTE_DRIVE_C=%s PCEXPRESS='C:\\PCE' tollnote --check -N1\n"
                "  TOLLNOTE_DRIVE_C=%s PCEXPRESS='C:\\PCE' tollnote -N1 -K250000\n",
                word.c_str(), word.c_str());
    return Finish(ExitOk);
}
