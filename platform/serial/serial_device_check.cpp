#include "platform/serial/serial_device_check.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// The kernel lists every real terminal (UARTs, USB adapters, consoles)
// under the tty class; the device's entry names it.
std::string SysfsTtyName(unsigned major, unsigned minor) {
    const std::string link = "/sys/dev/char/" + std::to_string(major) + ":" + std::to_string(minor);
    char real[PATH_MAX];
    if (!realpath(link.c_str(), real)) return {};
    const std::string target(real);
    const auto at = target.rfind("/tty/");
    if (at == std::string::npos) return {};
    return target.substr(at + 5);
}

// Pseudo-terminal slaves (a modem emulator, a telnet gateway) have no
// sysfs entry: Unix98 slaves use majors 136..143, the old BSD ones 3.
bool PseudoTerminalMajor(unsigned major) { return major == 3 || (major >= 136 && major <= 143); }

}  // namespace

SerialDeviceStatus ExamineSerialDevice(const std::string& path) {
    SerialDeviceStatus status;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        status.reason = std::strerror(errno);
        return status;
    }
    if (!S_ISCHR(st.st_mode)) {
        status.reason = S_ISDIR(st.st_mode) ? "a directory, not a device" : "not a character device";
        return status;
    }
    const unsigned major = ::major(st.st_rdev), minor = ::minor(st.st_rdev);
    const std::string name = SysfsTtyName(major, minor);
    if (!name.empty())
        status.kind = "tty " + name;
    else if (PseudoTerminalMajor(major))
        status.kind = "pseudo-terminal";
    else {
        status.reason = "not a terminal (character device " + std::to_string(major) + ":" +
                        std::to_string(minor) + ")";
        return status;
    }
    if (access(path.c_str(), R_OK | W_OK) != 0) {
        status.reason = std::string(std::strerror(errno)) + ": the door's user (uid " +
                        std::to_string(geteuid()) + ") may not open it for reading and writing";
        return status;
    }
    status.ok = true;
    return status;
}
