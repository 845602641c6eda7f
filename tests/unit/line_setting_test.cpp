// TOLLNOTE_COMn values: the forms a caller's line may take, and the
// values refused.
#include <gtest/gtest.h>

#include <vector>

#include "platform/serial/line_setting.h"

TEST(LineSetting, FormsAndRefusals) {
    struct Row {
        const char* value;
        bool valid;
        LineKind kind;
        bool telnet;
        int fd;
        const char* path;
    };
    const std::vector<Row> rows = {
        {"/dev/ttyS0", true, LineKind::Device, false, -1, "/dev/ttyS0"},
        {"/dev/pts/7", true, LineKind::Device, false, -1, "/dev/pts/7"},
        {"fd:3", true, LineKind::Descriptor, false, 3, ""},
        {"fd:0", true, LineKind::Descriptor, false, 0, ""},
        {"fd:2147483647", true, LineKind::Descriptor, false, 2147483647, ""},
        {"stdio", true, LineKind::StandardIo, false, -1, ""},
        {"telnet:fd:17", true, LineKind::Descriptor, true, 17, ""},
        {"telnet:stdio", true, LineKind::StandardIo, true, -1, ""},
        {"ttyS0", false, LineKind::Device, false, -1, ""},
        {"/", false, LineKind::Device, false, -1, ""},
        {"fd:", false, LineKind::Device, false, -1, ""},
        {"fd:-1", false, LineKind::Device, false, -1, ""},
        {"fd:+3", false, LineKind::Device, false, -1, ""},
        {"fd: 3", false, LineKind::Device, false, -1, ""},
        {"fd:3x", false, LineKind::Device, false, -1, ""},
        {"fd:2147483648", false, LineKind::Device, false, -1, ""},
        {"fd:99999999999", false, LineKind::Device, false, -1, ""},
        {"FD:3", false, LineKind::Device, false, -1, ""},
        {"stdio ", false, LineKind::Device, false, -1, ""},
        {"telnet:", false, LineKind::Device, false, -1, ""},
        {"telnet:/dev/ttyS0", false, LineKind::Device, false, -1, ""},
        {"telnet:telnet:stdio", false, LineKind::Device, false, -1, ""},
        {"tcp:127.0.0.1:23", false, LineKind::Device, false, -1, ""},
    };
    for (const Row& r : rows) {
        LineSetting line;
        line.path = "untouched";
        ASSERT_EQ(r.valid, ParseLineSetting(r.value, line)) << r.value;
        if (!r.valid) {
            EXPECT_EQ("untouched", line.path) << r.value;
            continue;
        }
        EXPECT_EQ(r.kind, line.kind) << r.value;
        EXPECT_EQ(r.telnet, line.telnet) << r.value;
        EXPECT_EQ(r.fd, line.fd) << r.value;
        EXPECT_EQ(r.path, line.path) << r.value;
    }
}
