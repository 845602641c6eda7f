// The serial driver on the lines a BBS hands over: an inherited socket
// (raw and telnet) and standard I/O on two pipes. Bytes both ways, the
// BBS's descriptors never left non-blocking, carrier as the connection,
// and the sysop's hang-up shutting a socket down.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/serial/serial_port.h"

namespace {

bool NonBlocking(int fd) { return fcntl(fd, F_GETFL) & O_NONBLOCK; }

std::string ReadFor(int fd, std::size_t want, int timeoutMillis = 2000) {
    std::string got;
    while (got.size() < want) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMillis) <= 0) break;
        char buffer[256];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        got.append(buffer, std::size_t(n));
    }
    return got;
}

std::string Received(ComHandle port, std::size_t want) {
    std::string got;
    for (int i = 0; i < 200 && got.size() < want; ++i) {
        if (ComCharReady(port)) {
            got += char(ComGetChar(port));
        } else {
            WaitSet set;
            ComWatch(port, set, false);
            set.timeoutMillis = 10;
            Wait(set);
        }
    }
    return got;
}

class SocketLine : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0); }
    void TearDown() override {
        if (port) ComClose(port);
        unsetenv("TOLLNOTE_COM1");
        close(pair[0]);
        close(pair[1]);
    }
    ComHandle Open(const std::string& kind) {
        setenv("TOLLNOTE_COM1", (kind + std::to_string(pair[1])).c_str(), 1);
        port = ComOpenKeep(0, 5000, 5000);
        EXPECT_EQ(ComError, 0) << ComOpenFailureText();
        return port;
    }
    int pair[2] = {-1, -1};  // [0] the caller's end, [1] the door's
    ComHandle port = nullptr;
};

}  // namespace

TEST_F(SocketLine, RawBytesBothWaysAndTheBbsCopyStaysBlocking) {
    ASSERT_NE(Open("fd:"), nullptr);
    EXPECT_FALSE(ComIsTerminal(port));
    EXPECT_FALSE(NonBlocking(pair[1]));
    const std::string out = "out\xff\r";
    ComPutBlock(port, reinterpret_cast<const uint8_t*>(out.data()), out.size());
    ComPushOut(port);
    EXPECT_EQ(ReadFor(pair[0], out.size()), out);
    ASSERT_EQ(write(pair[0], "in\xff", 3), 3);
    EXPECT_EQ(Received(port, 3), "in\xff");
    EXPECT_TRUE(ComCarrier(port));
    EXPECT_FALSE(NonBlocking(pair[1]));
}

TEST_F(SocketLine, TelnetEscapesAndFiltersThroughTheDriver) {
    ASSERT_NE(Open("telnet:fd:"), nullptr);
    EXPECT_TRUE(ComSpeaksTelnet(port));
    ComPushOut(port);
    // The door's requests first; the caller agrees to binary both ways.
    const std::string asked = std::string("\xff\xfb\x01\xff\xfb\x03\xff\xfd\x03\xff\xfb", 11) + '\0' + "\xff\xfd" + '\0';
    EXPECT_EQ(ReadFor(pair[0], asked.size()), asked);
    const std::string agree = std::string("\xff\xfd\x01\xff\xfd\x03\xff\xfb\x03\xff\xfd", 11) + '\0' + "\xff\xfb" + '\0';
    ASSERT_EQ(write(pair[0], agree.data(), agree.size()), ssize_t(agree.size()));
    ASSERT_EQ(write(pair[0], "a\xff\xff" "b\r\n", 6), 6);
    EXPECT_EQ(Received(port, 4), "a\xff" "b\r");
    // Room is counted in the caller's bytes, each of which may double.
    EXPECT_EQ(ComTransFree(port), (5000u - 1) / 2);
    const std::string out = "\xff\r";
    ComPutBlock(port, reinterpret_cast<const uint8_t*>(out.data()), out.size());
    ComPushOut(port);
    EXPECT_EQ(ReadFor(pair[0], 3), "\xff\xff\r");
}

TEST_F(SocketLine, CarrierIsTheConnectionAndHangUpShutsItDown) {
    {
        SCOPED_TRACE("the caller closes");
        ASSERT_NE(Open("fd:"), nullptr);
        ASSERT_EQ(shutdown(pair[0], SHUT_WR), 0);
        EXPECT_FALSE(ComCarrier(port));
        EXPECT_TRUE(ComHungUp(port));
        ComClose(port);
        port = nullptr;
    }
    close(pair[0]);
    close(pair[1]);
    SetUp();
    {
        SCOPED_TRACE("the sysop hangs up");
        ASSERT_NE(Open("fd:"), nullptr);
        ComSetOption(port, ComOption::DropOnClose);
        EXPECT_TRUE(ComHasOption(port, ComOption::DropOnClose));
        ComClose(port);
        port = nullptr;
        // The descriptor is still the BBS's, but the caller sees the end.
        EXPECT_EQ(fcntl(pair[1], F_GETFD) >= 0, true);
        char byte;
        EXPECT_EQ(read(pair[0], &byte, 1), 0);
    }
}

// Standard I/O on two pipes, in a child whose stdin and stdout they are.
TEST(StandardIoLine, TwoPipesKeepTheirOwnFlags) {
    int toDoor[2], fromDoor[2];
    ASSERT_EQ(pipe(toDoor), 0);
    ASSERT_EQ(pipe(fromDoor), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(toDoor[0], STDIN_FILENO);
        dup2(fromDoor[1], STDOUT_FILENO);
        close(toDoor[1]);
        close(fromDoor[0]);
        setenv("TOLLNOTE_COM1", "stdio", 1);
        ComHandle p = ComOpenKeep(0, 5000, 5000);
        if (!p) _exit(10);
        if (NonBlocking(STDIN_FILENO) || NonBlocking(STDOUT_FILENO)) _exit(11);
        const std::string got = Received(p, 2);
        if (got != "hi") _exit(12);
        ComPutBlock(p, reinterpret_cast<const uint8_t*>("ok"), 2);
        ComPushOut(p);
        // The caller's end of input is the lost carrier.
        for (int i = 0; i < 200 && ComCarrier(p); ++i) usleep(10000);
        if (ComCarrier(p)) _exit(13);
        ComClose(p);
        _exit(0);
    }
    close(toDoor[0]);
    close(fromDoor[1]);
    ASSERT_EQ(write(toDoor[1], "hi", 2), 2);
    EXPECT_EQ(ReadFor(fromDoor[0], 2), "ok");
    close(toDoor[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    close(fromDoor[0]);
}

// Whether any port's setting makes standard I/O the caller's line, as the
// local console must know before it takes the node's terminal. The
// environment is a table of its own here, so that names given twice can
// be tried: the first one counts, as for getenv.
TEST(StandardIoLine, OnlyAPortSetToStandardIoMakesItTheCallers) {
    struct Case {
        const char* name;
        std::vector<std::string> environment;
        bool caller;
    };
    const std::vector<Case> cases = {
        {"no port set", {"PATH=/bin", "HOME=/root"}, false},
        {"a device", {"TOLLNOTE_COM1=/dev/ttyS0"}, false},
        {"an inherited descriptor", {"TOLLNOTE_COM4=telnet:fd:3"}, false},
        {"standard I/O on the first port", {"TOLLNOTE_COM1=stdio"}, true},
        {"telnet on standard I/O on the last port", {"PATH=/bin", "TOLLNOTE_COM8=telnet:stdio"}, true},
        {"an empty setting", {"TOLLNOTE_COM2="}, false},
        {"a setting that names no line", {"TOLLNOTE_COM2=stdin"}, false},
        {"a port past the eighth", {"TOLLNOTE_COM9=stdio", "TOLLNOTE_COM10=stdio", "TOLLNOTE_COM0=stdio"}, false},
        {"a name that only starts like one", {"TOLLNOTE_COM1X=stdio", "TOLLNOTE_COM=stdio"}, false},
        {"the first of two entries: a device", {"TOLLNOTE_COM3=/dev/ttyS2", "TOLLNOTE_COM3=stdio"}, false},
        {"the first of two entries: standard I/O", {"TOLLNOTE_COM3=stdio", "TOLLNOTE_COM3=/dev/ttyS2"}, true},
    };
    char** const saved = environ;
    for (const Case& c : cases) {
        std::vector<std::string> entries = c.environment;
        std::vector<char*> table;
        for (std::string& entry : entries) table.push_back(entry.data());
        table.push_back(nullptr);
        environ = table.data();
        const bool caller = ComStandardIoMayBeCaller();
        environ = saved;
        EXPECT_EQ(caller, c.caller) << c.name;
    }
}
