// A look at the caller's serial device that never opens it: opening a port
// raises DTR, and the last close can hang up a caller who is on the line.
// For the preflight check.
#pragma once

#include <string>

struct SerialDeviceStatus {
    bool ok = false;
    std::string reason;  // what is wrong, when not ok
    std::string kind;    // what the device is ("tty ttyS0", "pseudo-terminal")
};

// Exists, is a character device, is a terminal by sysfs or by its major
// number, and the program's user may read and write it (stat and access).
SerialDeviceStatus ExamineSerialDevice(const std::string& path);
