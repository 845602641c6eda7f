// The serial driver on a pty standing in for the caller's line: settings
// kept and restored, raw transfer, carrier and hang-up, a line held by flow
// control, and the open's error codes.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

#include "platform/process/program_exit.h"
#include "platform/process/wait.h"
#include "platform/serial/serial_port.h"
#include "platform/serial/serial_ring.h"
#include "platform/serial/serial_state.h"
#include "tests/support/caller_line.h"
#include "tests/support/open_descriptors.h"
#include "tests/support/temp_dir.h"
#include "tests/support/line_settings.h"

namespace {

// Reads the slave's settings through the master descriptor, which on a Linux pty reaches the
// slave's termios. So the line can be inspected while the driver holds it open and also after it
// has closed it.
termios LineSettings(const CallerLine& line) {
    termios t{};
    EXPECT_EQ(0, tcgetattr(line.masterFd(), &t));
    return t;
}

// Changes only what the callback touches and keeps the rest of the current settings. Repeated
// calls on one line therefore build on each other. The ASSERT returns from this helper alone, so
// the calling test goes on after a failure here.
void ChangeLine(const CallerLine& line, const std::function<void(termios&)>& change) {
    termios t = LineSettings(line);
    change(t);
    ASSERT_EQ(0, tcsetattr(line.masterFd(), TCSANOW, &t));
}

// Since 7 and 251 share no factor, the bytes repeat only after 251 positions: 0, 7, 14 and so on
// up to 245 at index 35, then 252 % 251 = 1 at index 36. A lost, doubled or shifted stretch shows
// up in a comparison unless it is a multiple of 251 long. The values run from 0 to 250 and so
// include control characters and high bytes.
std::string Pattern(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = char(i * 7 % 251);
    return s;
}

class SerialPortTest : public ::testing::Test {
protected:
    void SetUp() override { setenv("TOLLNOTE_COM1", line.slavePath().c_str(), 1); }
    // Closes what a test left open, also after an ASSERT cut it short. A test that closes the port
    // itself has to null the member, or the handle would be closed a second time here.
    void TearDown() override {
        if (port) ComClose(port);
        unsetenv("TOLLNOTE_COM1");
    }
    // Opens index 0, whose device is looked up in TOLLNOTE_COM1, so a test that wants another line
    // sets the variable before calling this. The checks are EXPECTs because ASSERT cannot be used
    // in a function that returns a value.
    ComHandle Open(std::size_t receive = 5000, std::size_t transmit = 5000) {
        port = ComOpenKeep(0, receive, transmit);
        EXPECT_EQ(0, ComError);
        EXPECT_NE(nullptr, port);
        return port;
    }
    void Close() {
        ComClose(port);
        port = nullptr;
    }
    // Gives up after 10 seconds and returns what came, so missing bytes fail the caller's
    // comparison rather than hang the run.
    std::string ReadAll(std::size_t count) {
        std::string got;
        auto start = std::chrono::steady_clock::now();
        while (got.size() < count && std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
            // The driver is asked before any wait, because bytes it has already buffered would not
            // make the descriptor readable. The 50 ms limit on the wait brings the loop back to
            // its overall deadline.
            if (ComCharReady(port)) {
                got += char(ComGetChar(port));
                EXPECT_EQ(0, ComError);
            } else {
                WaitSet set;
                set.Watch(ComFd(port), POLLIN);
                set.timeoutMillis = 50;
                Wait(set);
            }
        }
        return got;
    }
    void Write(std::string_view bytes) {
        ComPutBlock(port, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        ComPushOut(port);
    }

    CallerLine line;
    ComHandle port = nullptr;
};

TEST_F(SerialPortTest, OpenSwitchesToRawAndKeepsLineFormat) {
    struct Case {
        const char* name;
        std::function<void(termios&)> change;
    } cases[] = {
        {"as the harness leaves it", [](termios&) {}},
        {"2400 bps", [](termios& t) { cfsetspeed(&t, B2400); }},
        {"115200 bps, two stop bits", [](termios& t) { cfsetspeed(&t, B115200); t.c_cflag |= CSTOPB; }},
        {"CLOCAL and RTS/CTS set", [](termios& t) { t.c_cflag |= CLOCAL | CRTSCTS; }},
        {"HUPCL clear", [](termios& t) { t.c_cflag &= ~tcflag_t(HUPCL); }},
    };
    // The same line serves every row, so each change is laid over what the previous close put
    // back: the two stop bits of the third row are still set in the fourth.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChangeLine(line, c.change);
        const termios before = LineSettings(line);
        Open();
        const termios open = LineSettings(line);
        EXPECT_EQ(cfgetospeed(&before), cfgetospeed(&open));
        EXPECT_EQ(cfgetispeed(&before), cfgetispeed(&open));
        const tcflag_t kept = CSIZE | PARENB | CSTOPB | CLOCAL | CRTSCTS | HUPCL;
        EXPECT_EQ(before.c_cflag & kept, open.c_cflag & kept);
        EXPECT_TRUE(open.c_cflag & CREAD);
        EXPECT_EQ(0u, open.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN));
        EXPECT_EQ(0u, open.c_oflag & OPOST);
        EXPECT_EQ(0u, open.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT));
        // The option takes its first value from the line's own HUPCL, so a program that never
        // touches it leaves the hang-up behaviour as it was.
        EXPECT_EQ(bool(before.c_cflag & HUPCL), ComHasOption(port, ComOption::DropOnClose));
        Close();
        ExpectSameExceptHupcl(before, LineSettings(line));
    }
}

TEST_F(SerialPortTest, CloseRestoresSettingsWithHupclAsDropOnCloseSays) {
    struct Case {
        bool hupclAtStart;
        bool dropOnClose;
    } cases[] = {{true, false}, {true, true}, {false, false}, {false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "HUPCL at start " << c.hupclAtStart << ", drop " << c.dropOnClose);
        ChangeLine(line, [&](termios& t) {
            t.c_cflag = c.hupclAtStart ? (t.c_cflag | HUPCL) : (t.c_cflag & ~tcflag_t(HUPCL));
        });
        const termios before = LineSettings(line);
        Open();
        if (c.dropOnClose)
            ComSetOption(port, ComOption::DropOnClose);
        else
            ComClearOption(port, ComOption::DropOnClose);
        EXPECT_EQ(c.dropOnClose, ComHasOption(port, ComOption::DropOnClose));
        // The option reaches the line's settings at once, not only at the close.
        EXPECT_EQ(c.dropOnClose, bool(LineSettings(line).c_cflag & HUPCL));
        Close();
        const termios after = LineSettings(line);
        ExpectSameExceptHupcl(before, after);
        // HUPCL is the one flag that is not put back. In the first row it is set before the open,
        // the option is cleared, and it must still be clear after the close.
        EXPECT_EQ(c.dropOnClose, bool(after.c_cflag & HUPCL));
    }
}

TEST_F(SerialPortTest, BytesPassUntranslatedBothWays) {
    Open();
    // CR, ^C, ^S, ^Q, ^Z, DEL and high bytes are data, not line control.
    const std::string in("a\r\n\x03\x13\x11\x1a\x7f\x00\xff\x80 z", 13);
    // The explicit length of 13 keeps the zero byte in the middle, where a plain C string would
    // have ended.
    line.Send(in);
    EXPECT_EQ(in, ReadAll(in.size()));

    // Ten bytes are written out here; the eleventh is the literal's own terminating zero, so a
    // zero byte is sent both inside the text and at its end.
    const std::string out("x\n\r\x1b[0m\x00\xfe\x11", 11);
    Write(out);
    EXPECT_TRUE(line.WaitFor(out));
    EXPECT_EQ(out, line.Received());
}

TEST_F(SerialPortTest, ReceiveBufferSmallerThanInputLosesNothing) {
    for (bool flow : {false, true}) {
        SCOPED_TRACE(flow ? "with RTS/CTS" : "without flow control");
        // The input is 30 times the size of this buffer. What does not fit has to stay in the
        // kernel until ReadAll has made room, and nothing may be read and then dropped.
        Open(100, 100);
        if (flow) {
            ComSetHWFlow(port, true, 80, 10, 0x0a);
            // A pty has no RTS or CTS wires, so what can be checked is that the flag was set on
            // the line.
            EXPECT_TRUE(LineSettings(line).c_cflag & CRTSCTS);
        }
        const std::string in = Pattern(3000);
        line.Send(in);
        EXPECT_EQ(in, ReadAll(in.size()));
        Close();
    }
}

TEST_F(SerialPortTest, FlushInDiscardsBufferedAndPendingInput) {
    Open(16, 16);
    line.Send("discard these bytes, all of them");
    ASSERT_TRUE(ComCharReady(port));  // 16 in the driver, the rest in the kernel
    ComFlushIn(port);
    EXPECT_EQ(0, ComError);
    // The text is 32 bytes, twice the buffer. Had the flush emptied the driver's buffer alone,
    // this call would find the other 16 in the kernel.
    EXPECT_FALSE(ComCharReady(port));
    line.Send("k");
    // Shows that the port still receives after a flush and that no discarded byte comes ahead of
    // the new one.
    EXPECT_EQ("k", ReadAll(1));
}

TEST_F(SerialPortTest, PushOutWritesAQueuedBlockInOneCall) {
    Open();
    // The sizes run from a single byte to the whole transmit buffer, which must be empty again
    // before each round.
    for (std::size_t size : {1u, 80u, 3000u, 5000u}) {
        const std::string block = Pattern(size);
        ASSERT_EQ(5000u, ComTransFree(port));
        ComPutBlock(port, reinterpret_cast<const uint8_t*>(block.data()), block.size());
        const uint64_t before = ComWriteCalls();
        ComPushOut(port);
        EXPECT_EQ(before + 1, ComWriteCalls()) << size << " bytes";
        EXPECT_FALSE(ComOutputPending(port));
        EXPECT_TRUE(line.WaitFor(block));
        line.Drain(50);
    }
}

TEST_F(SerialPortTest, FullTransmitBufferWhileFlowControlHoldsTheLine) {
    Open();
    ASSERT_EQ(0, tcflow(ComFd(port), TCOOFF));  // as if CTS were held low

    std::string sent;
    std::size_t rounds = 0;
    // The round limit ends the loop should the held line go on taking bytes; the ASSERT after it
    // then reports that.
    while (ComTransReady(port) && rounds++ < 100000) {
        const uint8_t byte = uint8_t(sent.size() % 253);
        ComPutChar(port, byte);
        sent += char(byte);
    }
    ASSERT_FALSE(ComTransReady(port)) << "the line never filled";
    EXPECT_EQ(0u, ComTransFree(port));
    EXPECT_TRUE(ComOutputPending(port));
    EXPECT_FALSE(ComTxEmpty(port));

    ComWaitWritable(port, 200);  // returns on its timeout, still full
    EXPECT_FALSE(ComTransReady(port));
    EXPECT_FALSE(ComDrainOut(port, 2));
    // A line held by flow control is slow, not lost, and must not be taken for a hang-up.
    EXPECT_TRUE(ComCarrier(port));

    ASSERT_EQ(0, tcflow(ComFd(port), TCOON));
    // The device takes bytes again: the wait ends with them (nor waits for
    // input instead once the buffer is empty). It has no deadline, so a
    // wait that could end only on its timeout would never come back.
    ComWaitWritable(port, -1);
    EXPECT_GT(ComBytesSent(port), 0u);
    EXPECT_TRUE(ComTransReady(port));
    const auto start = std::chrono::steady_clock::now();
    while (ComOutputPending(port) && std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
        ComWaitWritable(port, 100);
        // The pty holds only a limited amount, so without this read the output would stall again.
        // Received returns all that has come so far, which is why the comparison at the end can
        // still expect the whole text.
        line.Received();  // the caller reads, making room
    }
    EXPECT_TRUE(ComTransReady(port));
    EXPECT_TRUE(ComDrainOut(port, 10));
    EXPECT_TRUE(ComTxEmpty(port));
    EXPECT_TRUE(line.WaitFor(sent, 10000));
    EXPECT_EQ(sent, line.Received());
}

TEST_F(SerialPortTest, CarrierUntilTheCallerHangsUp) {
    // Each way the driver can notice the hang-up on its own.
    struct Case {
        const char* how;
        std::function<void(ComHandle)> notice;
    } cases[] = {
        {"carrier check", [](ComHandle p) { EXPECT_FALSE(ComCarrier(p)); }},
        {"read", [](ComHandle p) { EXPECT_FALSE(ComCharReady(p)); }},
        {"write", [](ComHandle p) {
             ComPutChar(p, 'x');
             ComPushOut(p);
         }},
        {"output wait", [](ComHandle p) {
             ComPutChar(p, 'x');
             ComWaitWritable(p, 30000);
         }},
    };
    // A hang-up cannot be undone, so each row gets a line of its own in place of the fixture's.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        auto caller = std::make_unique<CallerLine>();
        setenv("TOLLNOTE_COM1", caller->slavePath().c_str(), 1);
        Open();
        EXPECT_TRUE(ComCarrier(port));
        EXPECT_FALSE(ComHungUp(port));
        // With output stopped the byte stays queued and the wait really has to wait. On a running
        // line it could return before the hang-up played any part.
        if (std::string(c.how) == "output wait") {
            ASSERT_EQ(0, tcflow(ComFd(port), TCOOFF));
        }

        caller->Hangup();
        const auto start = std::chrono::steady_clock::now();
        c.notice(port);
        // Reads the field directly, since ComHungUp and ComCarrier below might notice the hang-up
        // themselves and hide that the step under test did not.
        EXPECT_TRUE(port->hungUp);
        // A wait must end on the hang-up, not on its 30 s timeout.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));

        EXPECT_TRUE(ComHungUp(port));
        EXPECT_FALSE(ComCarrier(port));
        // Output can never leave now: it is dropped, nothing waits on it.
        EXPECT_FALSE(ComOutputPending(port));
        // The buffer reports room even though nothing can be sent, so a loop that writes until the
        // port is ready does not get stuck.
        EXPECT_TRUE(ComTransReady(port));
        // Nothing is pending any more, yet the result is false: the output was dropped, not
        // delivered.
        EXPECT_FALSE(ComDrainOut(port, 10));
        Close();
    }
}

TEST_F(SerialPortTest, LineWithoutModemLines) {
    // On a pty every modem-line call has nothing to act on; none may fail.
    Open();
    ComSetDTR(port, true);
    ComSetRTS(port, true);
    ComSetDTR(port, false);
    EXPECT_TRUE(ComCarrier(port));
    EXPECT_TRUE(ComTxEmpty(port));
    EXPECT_TRUE(ComDrainOut(port, 10));
    EXPECT_TRUE(UartFifoOn(StandardUartBase[0]));
    EXPECT_EQ(0, UartClassify(StandardUartBase[0]));  // no UART behind a pty
    EXPECT_EQ(0, UartClassify(0x1234));
    // Taken while the port is open, so that it is compared with another reading of an open port.
    const termios before = LineSettings(line);
    Close();

    ComSetResources(0, 0x2F8, 5, 0x0D);  // no serial info on a pty: nothing changes
    Open();
    const termios reopened = LineSettings(line);
    EXPECT_EQ(cfgetospeed(&before), cfgetospeed(&reopened));
}

TEST_F(SerialPortTest, OpenRefusals) {
    TempDir dir;
    const std::string file = dir.path() + "/plain-file";
    close(open(file.c_str(), O_CREAT | O_WRONLY, 0644));
    // The paths are missing, not terminals, or a directory. The indexes 8 and -1 lie just outside
    // the eight ports, 0 to 7, and the sizes are an empty buffer and one too large.
    struct Case {
        const char* device;  // nullptr: the pty
        int index;
        std::size_t receive, transmit;
        uint16_t error;
    } cases[] = {
        {"/nonexistent/ttyS9", 0, 5000, 5000, ComErrors::NoUart},
        {"/dev/null", 0, 5000, 5000, ComErrors::NoUart},
        {file.c_str(), 0, 5000, 5000, ComErrors::NoUart},
        {dir.path().c_str(), 0, 5000, 5000, ComErrors::NoUart},
        {nullptr, 8, 5000, 5000, ComErrors::NoUart},
        {nullptr, -1, 5000, 5000, ComErrors::NoUart},
        {nullptr, 0, 0, 5000, ComErrors::BufferSize},
        {nullptr, 0, 5000, 70000, ComErrors::BufferSize},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.device ? c.device : "pty") << " index " << c.index);
        setenv("TOLLNOTE_COM1", c.device ? c.device : line.slavePath().c_str(), 1);
        const int descriptors = OpenDescriptorCount();
        EXPECT_EQ(nullptr, ComOpenKeep(c.index, c.receive, c.transmit));
        EXPECT_EQ(c.error, ComError);
        // The low byte of the error is checked on its own; it is all that a process exit status
        // can carry.
        EXPECT_EQ(c.error % 256, c.error == ComErrors::NoUart ? 202 : 197);
        EXPECT_EQ(OpenDescriptorCount(), descriptors) << "a refused open leaves no descriptor open";
    }

    // The same port twice in one program: busy.
    setenv("TOLLNOTE_COM1", line.slavePath().c_str(), 1);
    Open();
    // The result is not stored, so the port member still holds the first handle and TearDown
    // closes it.
    EXPECT_EQ(nullptr, ComOpenKeep(0, 5000, 5000));
    EXPECT_EQ(ComErrors::NoFreeSlot, ComError);
}

TEST_F(SerialPortTest, DeviceWeMayNotOpenIsRefused) {
    // Without the rights to the device: "busy or refused", exit code 84.
    ASSERT_EQ(0, chmod(line.slavePath().c_str(), 0));
    // A child is used because giving up root cannot be taken back, and the test program needs its
    // rights afterwards.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Root may open a device whatever its mode, so the child first becomes an unprivileged
        // user. For any other user mode 0 is enough, even for the owner. Exit code 3 means the
        // switch failed, 1 that the open did not end as expected.
        if (geteuid() == 0 && setuid(65534) != 0) _exit(3);
        ComHandle p = ComOpenKeep(0, 5000, 5000);
        _exit(p == nullptr && ComError == ComErrors::NoFreeSlot ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
}

TEST_F(SerialPortTest, DevicePathFromEnvironment) {
    EXPECT_EQ(line.slavePath(), ComDevicePath(0));
    unsetenv("TOLLNOTE_COM1");
    // Indexes count from 0 like the device names, while the variables count from 1: index 7 is
    // ttyS7 but TOLLNOTE_COM8.
    EXPECT_EQ("/dev/ttyS0", ComDevicePath(0));
    EXPECT_EQ("/dev/ttyS7", ComDevicePath(7));
    setenv("TOLLNOTE_COM8", "/dev/ttyUSB0", 1);
    EXPECT_EQ("/dev/ttyUSB0", ComDevicePath(7));
    setenv("TOLLNOTE_COM8", "", 1);
    // An empty setting counts as none, and the default device is used.
    EXPECT_EQ("/dev/ttyS7", ComDevicePath(7));
    // TearDown removes only TOLLNOTE_COM1, so this one would leak into later tests.
    unsetenv("TOLLNOTE_COM8");
}

// Run in a child of its own session, without a controlling terminal: the
// open must not make the line one, and the program's end closes the port
// and puts the line's settings back.
TEST_F(SerialPortTest, NotTheControllingTerminalAndClosedAtProgramEnd) {
    const termios before = LineSettings(line);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(line.masterFd());
        // Only a session leader without a controlling terminal can acquire one by opening a line,
        // so this sets up the very case the open has to avoid.
        setsid();
        ComInstallExitHandler();
        ComHandle p = ComOpenKeep(0, 5000, 5000);
        if (!p) _exit(10);
        // /dev/tty opens only for a process that has a controlling terminal, so success here means
        // the open took the line as one.
        if (open("/dev/tty", O_RDWR) >= 0) _exit(11);
        ComClearOption(p, ComOption::DropOnClose);
        ComPutChar(p, '!');
        ComPushOut(p);
        // Ends without calling ComClose, leaving the close to the installed handler. Code 7 is
        // unlike the child's failure codes 10 and 11, so it proves this point was reached.
        ProgramExit(7);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(7, WEXITSTATUS(status));
    // Read only now: bytes handed over before the close are not thrown away
    // by it, even when the other side has not read them yet.
    EXPECT_TRUE(line.WaitFor("!"));
    const termios after = LineSettings(line);
    ExpectSameExceptHupcl(before, after);
    // The child cleared DropOnClose, so a clear flag shows that the close at program end applied
    // the option too.
    EXPECT_FALSE(after.c_cflag & HUPCL);
}

TEST(ByteRing, WrapsAroundInTwoSpans) {
    ByteRing ring;
    ASSERT_TRUE(ring.Allocate(10));
    const uint8_t first[] = {1, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(7u, ring.Push(first, 7));
    uint8_t b = 0;
    // Leaves 6 and 7 near the end of the ring, with three slots behind them and five freed ones in
    // front.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(ring.Pop(b));
    const uint8_t second[] = {8, 9, 10, 11, 12, 13, 14, 15, 16};
    // 8, 9 and 10 fill the end and 11 to 15 go round to the start. The 16 is refused, and the
    // return value is how a caller learns of it.
    EXPECT_EQ(8u, ring.Push(second, 9));  // room for 8 only
    EXPECT_EQ(0u, ring.room());

    iovec spans[2];
    // The first span holds 6 to 10 and the second 11 to 15; read in that order they give the bytes
    // as they were pushed.
    ASSERT_EQ(2, ring.DataSpans(spans));
    std::string got;
    for (const auto& s : spans) got.append(static_cast<const char*>(s.iov_base), s.iov_len);
    EXPECT_EQ(std::string("\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f"), got);

    // Drops 6 to 9, so the next byte out is 10.
    ring.Consume(4);
    ASSERT_TRUE(ring.Pop(b));
    EXPECT_EQ(10, b);
    // Only 11 to 15 are left; asking for more than that empties the ring and goes no further.
    ring.Consume(100);
    EXPECT_TRUE(ring.empty());
    ASSERT_EQ(1, ring.RoomSpans(spans, 100));  // an empty ring starts over in one piece
    EXPECT_EQ(10u, spans[0].iov_len);
}

}  // namespace
