// A caller's line with modem lines: the pty of a CallerLine, with the test
// shim (tests/shim/modem_lines_shim.cpp) preloaded into the program so that
// TIOCMGET and TIOCMIWAIT on that pty answer from a file the test writes.
// CLOCAL is set on the line, as a BBS that watches carrier itself leaves
// it: a DCD drop then makes no hang-up, only the modem lines show it.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/caller_line.h"
#include "tests/support/door_process.h"
#include "tests/support/temp_dir.h"

class ModemLines {
public:
    explicit ModemLines(const CallerLine& line);
    // DCD, CTS and DSR up, or DCD down: the file is replaced at once.
    void CarrierUp();
    void CarrierDown();
    // TIOCMIWAIT refused (EINVAL), as by a device that cannot wait for its lines.
    void RefuseLineWaits() { refuseWaits_ = true; }
    // Preload and environment for a DoorOptions (the shim first, before
    // libfaketime or anything else in the list).
    void Apply(DoorOptions& options) const;
    void Apply(std::map<std::string, std::string>& env) const;
    // What the program did to DTR and RTS, and TIOCSSERIAL calls, in order.
    std::vector<std::string> Log() const;
    const std::string& linesFile() const { return lines_; }

private:
    void Write(std::string_view words);
    TempDir dir_;
    std::string device_;
    std::string lines_;
    std::string log_;
    bool refuseWaits_ = false;
};
