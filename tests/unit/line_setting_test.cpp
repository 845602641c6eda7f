// TOLLNOTE_COMn values: the forms a caller's line may take, and the
// values refused.
#include <gtest/gtest.h>

#include <vector>

#include "platform/serial/line_setting.h"

// Runs a table of setting texts through ParseLineSetting and checks the verdict on each. For an
// accepted text the kind, telnet flag, descriptor and path are compared; for a refused one, a
// marker put in the path beforehand must still be there.
TEST(LineSetting, FormsAndRefusals) {
    struct Row {
        const char* value;
        // The defaults describe a refused value, so those rows give only their text.
        bool valid = false;
        LineKind kind = LineKind::Device;
        bool telnet = false;
        int fd = -1;
        const char* path = "";
    };
    // The descriptor must fit an int: 2147483647 passes and one more is refused. The telnet prefix
    // may stand once, before fd or stdio but not before a device path.
    const std::vector<Row> rows = {
        {.value = "/dev/ttyS0", .valid = true, .path = "/dev/ttyS0"},
        {.value = "/dev/pts/7", .valid = true, .path = "/dev/pts/7"},
        {.value = "fd:3", .valid = true, .kind = LineKind::Descriptor, .fd = 3},
        {.value = "fd:0", .valid = true, .kind = LineKind::Descriptor, .fd = 0},
        {.value = "fd:2147483647", .valid = true, .kind = LineKind::Descriptor, .fd = 2147483647},
        {.value = "stdio", .valid = true, .kind = LineKind::StandardIo},
        {.value = "telnet:fd:17", .valid = true, .kind = LineKind::Descriptor, .telnet = true, .fd = 17},
        {.value = "telnet:stdio", .valid = true, .kind = LineKind::StandardIo, .telnet = true},
        // Refused: the setting is left as it was.
        {.value = "ttyS0"},
        {.value = "/"},
        {.value = "fd:"},
        {.value = "fd:-1"},
        {.value = "fd:+3"},
        {.value = "fd: 3"},
        {.value = "fd:3x"},
        {.value = "fd:2147483648"},
        {.value = "fd:99999999999"},
        {.value = "FD:3"},
        {.value = "stdio "},
        {.value = "telnet:"},
        {.value = "telnet:/dev/ttyS0"},
        {.value = "telnet:telnet:stdio"},
        {.value = "tcp:127.0.0.1:23"},
    };
    for (const Row& r : rows) {
        LineSetting line;
        line.path = "untouched";
        // A wrong verdict ends the test, since the fields would then mean nothing.
        ASSERT_EQ(r.valid, ParseLineSetting(r.value, line)) << r.value;
        if (!r.valid) {
            EXPECT_EQ("untouched", line.path) << r.value;
            continue;
        }
        EXPECT_EQ(r.kind, line.kind) << r.value;
        EXPECT_EQ(r.telnet, line.telnet) << r.value;
        EXPECT_EQ(r.fd, line.fd) << r.value;
        // For a descriptor or stdio the expected path is empty, so parsing must also clear the
        // marker.
        EXPECT_EQ(r.path, line.path) << r.value;
    }
}
