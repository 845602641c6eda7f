/*
 * Makes a pty behave as a modem line by means of files in a temporary directory. The constructor
 * writes the first line states and prepares the pty, then CarrierUp and CarrierDown replace the
 * states while a program runs. Both Apply overloads put the device path and the two file paths
 * into the environment of a program about to start, so a later RefuseLineWaits does not reach one
 * already started. Log reads back what was written to the log file.
 */
#include "tests/support/modem_lines.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "tests/support/runnable_copy.h"

// The paths need dir_ built first, which its place as first member ensures.
ModemLines::ModemLines(const CallerLine& line)
    : device_(line.slavePath()), lines_(dir_.path() + "/lines"), log_(dir_.path() + "/log") {
    // The states exist before Apply can name their file to a program.
    CarrierUp();
    // O_NOCTTY keeps the pty from becoming the test's controlling terminal, and O_NONBLOCK keeps
    // the open from waiting for carrier.
    const int slave = open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (slave >= 0) {
        termios t{};
        tcgetattr(slave, &t);
        t.c_cflag |= CLOCAL;
        tcsetattr(slave, TCSANOW, &t);
        close(slave);
    }
}

void ModemLines::CarrierUp() { Write("DCD CTS DSR"); }
void ModemLines::CarrierDown() { Write("CTS DSR"); }

// Written beside and renamed over, so that a reader never sees half a file.
void ModemLines::Write(std::string_view words) {
    const std::string next = lines_ + ".new";
    std::ofstream(next) << words << "\n";
    std::rename(next.c_str(), lines_.c_str());
}

namespace {

// A sanitizer build wants its runtime first; the preloaded shim comes first.
std::string AsanOptions() {
    const char* asan = std::getenv("ASAN_OPTIONS");
    // An inherited "detect_leaks=0" gives "detect_leaks=0:verify_asan_link_order=0".
    return std::string(asan && *asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0";
}

}  // namespace

void ModemLines::Apply(DoorOptions& options) const {
    options.preload.insert(options.preload.begin(), TOLLNOTE_MODEM_SHIM);
    options.env["TOLLNOTE_SHIM_DEVICE"] = device_;
    options.env["TOLLNOTE_SHIM_LINES"] = lines_;
    options.env["TOLLNOTE_SHIM_LOG"] = log_;
    options.env["ASAN_OPTIONS"] = AsanOptions();
    if (refuseWaits_) options.env["TOLLNOTE_SHIM_NO_MIWAIT"] = "1";
}

void ModemLines::Apply(std::map<std::string, std::string>& env) const {
    const auto preload = env.find("LD_PRELOAD");
    // With "/x.so" already in LD_PRELOAD the result is the shim's copy, a colon, then "/x.so".
    env["LD_PRELOAD"] = RunnableCopy(TOLLNOTE_MODEM_SHIM) +
                        (preload != env.end() && !preload->second.empty() ? ":" + preload->second : "");
    env["TOLLNOTE_SHIM_DEVICE"] = device_;
    env["TOLLNOTE_SHIM_LINES"] = lines_;
    env["TOLLNOTE_SHIM_LOG"] = log_;
    env["ASAN_OPTIONS"] = AsanOptions();
    if (refuseWaits_) env["TOLLNOTE_SHIM_NO_MIWAIT"] = "1";
}

std::vector<std::string> ModemLines::Log() const {
    std::vector<std::string> lines;
    // With no log file yet the stream fails to open and the list is empty.
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}
