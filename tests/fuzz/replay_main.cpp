// Replays fuzz inputs through a target without libFuzzer, for make test:
// every file named on the command line and every file in every directory
// named (in name order), each once. A failed invariant or a crash names
// the input it came from.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));
extern "C" void __sanitizer_set_death_callback(void (*callback)()) __attribute__((weak));

namespace fs = std::filesystem;

namespace {

char currentInput[4096] = "";

void SayWhichInput() {
    const char prefix[] = "\nwhile replaying ";
    (void)!write(STDERR_FILENO, prefix, sizeof prefix - 1);
    (void)!write(STDERR_FILENO, currentInput, std::strlen(currentInput));
    (void)!write(STDERR_FILENO, "\n", 1);
}

void OnFatalSignal(int signo) {
    SayWhichInput();
    signal(signo, SIG_DFL);
    raise(signo);
}

std::vector<fs::path> Inputs(int argc, char** argv) {
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        // Absolute: a target may change the working directory.
        const fs::path named = fs::absolute(argv[i]);
        std::error_code ec;
        if (fs::is_directory(named, ec)) {
            for (const auto& entry : fs::directory_iterator(named))
                if (entry.is_regular_file() && entry.path().filename().string()[0] != '.')
                    inputs.push_back(entry.path());
        } else if (fs::is_regular_file(named, ec)) {
            inputs.push_back(named);
        }
    }
    std::sort(inputs.begin(), inputs.end());
    return inputs;
}

}  // namespace

int main(int argc, char** argv) {
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    for (int signo : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) signal(signo, OnFatalSignal);
    if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(SayWhichInput);

    // What the program writes to stdout (the sysop's log lines) is not the
    // replay's business; its own summary goes to the real stdout.
    const int summary = dup(STDOUT_FILENO);
    const int devNull = open("/dev/null", O_WRONLY);
    if (devNull >= 0) dup2(devNull, STDOUT_FILENO);

    const auto inputs = Inputs(argc, argv);
    const auto start = std::chrono::steady_clock::now();
    for (const fs::path& path : inputs) {
        std::snprintf(currentInput, sizeof currentInput, "%s", path.c_str());
        std::ifstream in(path, std::ios::binary);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    const std::string line = std::to_string(inputs.size()) + " inputs replayed in " + std::to_string(millis) + " ms\n";
    (void)!write(summary, line.data(), line.size());
    return inputs.empty() ? 1 : 0;
}
