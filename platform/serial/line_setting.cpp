#include "platform/serial/line_setting.h"

#include <climits>

namespace {

// Decimal digits only, no sign, no blanks, within an int.
bool ParseDescriptor(std::string_view digits, int& fd) {
    if (digits.empty() || digits.size() > 10) return false;
    long long value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (value > INT_MAX) return false;
    fd = int(value);
    return true;
}

}  // namespace

bool ParseLineSetting(std::string_view value, LineSetting& line) {
    LineSetting parsed;
    constexpr std::string_view TelnetPrefix = "telnet:", FdPrefix = "fd:";
    if (value.starts_with(TelnetPrefix)) {
        parsed.telnet = true;
        value.remove_prefix(TelnetPrefix.size());
    }
    if (value == "stdio") {
        parsed.kind = LineKind::StandardIo;
    } else if (value.starts_with(FdPrefix)) {
        parsed.kind = LineKind::Descriptor;
        if (!ParseDescriptor(value.substr(FdPrefix.size()), parsed.fd)) return false;
    } else if (!parsed.telnet && value.size() > 1 && value.front() == '/') {
        // A device's own line discipline is the serial line: telnet only
        // travels over a connection the BBS hands us.
        parsed.kind = LineKind::Device;
        parsed.path = std::string(value);
    } else {
        return false;
    }
    line = std::move(parsed);
    return true;
}
