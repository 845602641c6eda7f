// The caller on telnet, with Debian's telnet client (inetutils): the
// typical run byte for byte, a typed 0xFF and commands mid-line, a client
// that closes, the sysop's hang-up, a UTF-8 caller, and Zmodem.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "tests/e2e/socket_fixture.h"

using namespace door_test;
using namespace socket_test;

namespace {

constexpr char IAC = char(255);

// What the caller's terminal got from the door, after the client's banner.
std::string FromDoor(CallerLine& line) {
    const std::string& all = line.Received();
    const std::size_t at = all.find(TelnetBanner);
    return at == std::string::npos ? all : all.substr(at + std::string(TelnetBanner).size());
}

// The real client connected, the door on the accepted socket.
DoorProcess& TelnetCall(SocketCall& call, std::vector<std::string> flags = {},
                        std::map<std::string, std::optional<std::string>> env = {}) {
    ClientOnPty& telnet = call.Telnet(std::move(flags));
    EXPECT_TRUE(telnet.line().WaitFor("Escape character is '")) << telnet.line().Received();
    const int connection = call.Accept();
    EXPECT_GE(connection, 0);
    DoorOptions options = call.Options("telnet:fd:3", {{3, connection}});
    for (auto& [name, value] : env) options.env[name] = value;
    return call.Start(options);
}

std::vector<std::string> StoredLines(DoorBbs& bbs) {
    std::string error;
    const auto base = ReadMessageBase(bbs.tree().Path("CONF1"), error);
    if (!base || base->headers.empty()) return {};
    return MessageText(*base, base->headers.back());
}

const int32_t StartingCredit = SampleDropRecord().UploadBytes.get();

}  // namespace

TEST(SocketTelnet, TypicalRunFromTheRealClient) {
    SocketCall call;
    DoorProcess& door = TelnetCall(call);
    CallerLine& line = call.client().line();
    ASSERT_TRUE(PostMessage(line, "Hello all", {"First line", "Second line", "Third line"}));
    ASSERT_EQ(door.Wait(20000), 0) << door.LocalOutput();
    line.Drain();

    // Every key came back once, from the door (the client echoes nothing
    // itself), and no telnet byte reached the caller's screen.
    EXPECT_EQ(FromDoor(line), TypicalRunCallerBytes());
    EXPECT_EQ(StoredLines(call.bbs()), (std::vector<std::string>{"First line", "Second line", "Third line", ""}));
    const DropRecord after = call.bbs().ReadDrop();
    EXPECT_EQ(after.UploadBytes.get(), StartingCredit - 250000);
    EXPECT_EQ(after.PostedFlag, 1);
    // The door's end leaves the connection to the BBS: the client is still on.
    EXPECT_TRUE(call.client().process().Running());
    EXPECT_EQ(line.Received().find("Connection closed"), std::string::npos);
}

TEST(SocketTelnet, TypedFfAndTheClientsAreYouThere) {
    SocketCall call;
    DoorProcess& door = TelnetCall(call);
    CallerLine& line = call.client().line();
    ASSERT_TRUE(Type(line, SubjectPrompt(), "ff\r"));
    ASSERT_TRUE(line.WaitFor(LinePrompt(1)));
    line.Send("a\xff" "b");
    ASSERT_TRUE(line.WaitFor("a\xff" "b"));
    // The client's own command mode: AYT goes out mid-line, a bell comes back.
    line.Send("\x1d");
    ASSERT_TRUE(line.WaitFor("telnet> ")) << line.Received();
    const std::size_t before = line.Received().size();
    line.Send("send ayt\r");
    ASSERT_TRUE(line.WaitFor("\a")) << line.Received().substr(before);
    line.Send("c\r");
    ASSERT_TRUE(Type(line, LinePrompt(2), "\r"));
    ASSERT_TRUE(Type(line, MenuPrompt(), "S"));
    ASSERT_EQ(door.Wait(20000), 0) << door.LocalOutput();
    EXPECT_EQ(StoredLines(call.bbs()), (std::vector<std::string>{"a\xff" "bc", ""}));
}

// A client that speaks more of the protocol than inetutils does on its
// own: subnegotiations, options offered, NOP and AYT in the middle of a
// line, Enter as CR NUL.
TEST(SocketTelnet, CommandsMidLineNeverReachTheText) {
    SocketCall call;
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(uint16_t(call.listener().port()));
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const int connection = call.Accept();
    DoorProcess& door = call.Start(call.Options("telnet:fd:3", {{3, connection}}));

    std::string got;
    auto waitFor = [&](std::string_view needle) {
        for (int i = 0; i < 500 && got.find(needle) == std::string::npos; ++i) {
            char buffer[4096];
            const ssize_t n = recv(client, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) got.append(buffer, std::size_t(n));
            else usleep(10000);
        }
        return got.find(needle) != std::string::npos;
    };
    auto send = [&](std::string_view bytes) { ASSERT_EQ(::send(client, bytes.data(), bytes.size(), 0), ssize_t(bytes.size())); };
    // The door asks first: WILL ECHO, WILL SGA, DO SGA, WILL BINARY, DO BINARY.
    ASSERT_TRUE(waitFor(std::string{IAC, char(251), 1, IAC, char(251), 3, IAC, char(253), 3, IAC, char(251), 0, IAC, char(253), 0}));
    send(std::string{IAC, char(253), 1, IAC, char(253), 3, IAC, char(251), 3});  // no binary this time
    ASSERT_TRUE(waitFor("Subject"));
    send(std::string("Su") + IAC + char(250) + char(31) + '\0' + char(80) + '\0' + char(24) + IAC + char(240) +
         "b" + IAC + char(251) + char(24) + "j" + IAC + char(241) + "e" + IAC + char(246) + "ct\r" + '\0');
    ASSERT_TRUE(waitFor(std::string{IAC, char(254), 24}));  // terminal type: refused
    ASSERT_TRUE(waitFor("\a"));                             // are you there: yes
    ASSERT_TRUE(waitFor(LinePrompt(1)));
    send(std::string("x") + IAC + IAC + "y\r" + '\0');
    ASSERT_TRUE(waitFor(LinePrompt(2)));
    send(std::string("\r") + '\0');
    ASSERT_TRUE(waitFor("Option? "));
    send("S");
    ASSERT_EQ(door.Wait(20000), 0) << door.LocalOutput();
    waitFor("Credits taken.");
    close(client);

    // The echo, with the answers to the client's commands (wherever the
    // reads put them) taken out.
    std::string echo = got;
    for (const std::string& answer : {std::string{IAC, char(254), 24}, std::string("\a")})
        for (std::size_t at; (at = echo.find(answer)) != std::string::npos;) echo.erase(at, answer.size());
    EXPECT_NE(echo.find(SubjectPrompt() + "Subject\r\n"), std::string::npos) << testing::PrintToString(got);
    // Without binary output the door's own line ends are CR LF and its
    // echoed 0xFF doubled.
    EXPECT_NE(got.find(LinePrompt(1) + "x" + IAC + IAC + "y\r\n"), std::string::npos);
    std::string error;
    const auto base = ReadMessageBase(call.bbs().tree().Path("CONF1"), error);
    ASSERT_TRUE(base && base->headers.size() == 1) << error;
    EXPECT_EQ(base->headers[0].Subject.str(), "Subject");
    EXPECT_EQ(MessageText(*base, base->headers[0]), (std::vector<std::string>{"x\xffy", ""}));
}

TEST(SocketTelnet, ClientThatClosesMidDialogueIsALostCarrier) {
    SocketCall call;
    DoorProcess& door = TelnetCall(call);
    CallerLine& line = call.client().line();
    ASSERT_TRUE(Type(line, SubjectPrompt(), "Going\r"));
    ASSERT_TRUE(Type(line, LinePrompt(1), "half a li"));
    ASSERT_TRUE(line.WaitFor("half a li"));
    // Ctrl-] quit: the client closes the connection; the BBS still holds its copy.
    line.Send("\x1d");
    ASSERT_TRUE(line.WaitFor("telnet> "));
    line.Send("quit\r");
    EXPECT_EQ(door.Wait(15000), 99) << door.LocalOutput();
    EXPECT_NE(door.LocalOutput().find("No carrier or carrier lost..."), std::string::npos) << door.LocalOutput();
    const DropRecord after = call.bbs().ReadDrop();
    EXPECT_EQ(after.UploadBytes.get(), StartingCredit);
    EXPECT_EQ(after.PostedFlag, 0);
    EXPECT_TRUE(StoredLines(call.bbs()).empty());
}

TEST(SocketTelnet, SysopHangUpClosesTheClientsConnection) {
    SocketCall call;
    const std::string console = call.ConsoleTty();
    DoorProcess& door = TelnetCall(call, {}, {{"TOLLNOTE_CONSOLE", console}});
    CallerLine& line = call.client().line();
    ASSERT_TRUE(line.WaitFor(SubjectPrompt()));
    ASSERT_TRUE(call.ConsolePane().WaitForText("Subject")) << call.ConsolePane().CaptureText();
    call.ConsolePane().SendKeys({"M-h"});
    EXPECT_EQ(door.Wait(15000), 96) << door.LocalOutput();
    // Though the test, like a BBS, still holds the connection.
    EXPECT_TRUE(line.WaitFor("Connection closed by foreign host.")) << line.Received();
    EXPECT_TRUE(call.client().process().Wait(5000).has_value());
}

TEST(SocketTelnet, Utf8CallerRoundTrip) {
    SocketCall call;
    TmuxPane caller({"/usr/bin/telnet", "127.0.0.1", call.port()});
    ASSERT_TRUE(caller.WaitForText("Escape character")) << caller.CaptureText();
    const int connection = call.Accept();
    DoorOptions options = call.Options("telnet:fd:3", {{3, connection}});
    options.env["TOLLNOTE_CHARSET"] = "utf-8";
    DoorProcess& door = call.Start(options);

    ASSERT_TRUE(caller.WaitForText("Subject")) << caller.CaptureText();
    caller.SendText("Grüße");
    caller.SendKeys({"Enter"});
    ASSERT_TRUE(caller.WaitForText(" 1>")) << caller.CaptureText();
    caller.SendText("é ü ╔");
    caller.SendKeys({"Enter"});
    ASSERT_TRUE(caller.WaitForText(" 2>")) << caller.CaptureText();
    // A line holds 73 characters, not 73 bytes: the 74th is refused.
    std::string full;
    for (int i = 0; i < 74; ++i) full += "é";
    caller.SendText(full);
    caller.SendKeys({"Enter"});
    ASSERT_TRUE(caller.WaitForText(" 3>")) << caller.CaptureText();
    caller.SendKeys({"Enter"});
    ASSERT_TRUE(caller.WaitForText("Option?")) << caller.CaptureText();
    // What the caller's terminal shows: the typed text, in its own glyphs.
    const std::string screen = caller.CaptureText();
    EXPECT_NE(screen.find("Grüße"), std::string::npos) << screen;
    EXPECT_NE(screen.find(" 1> é ü ╔"), std::string::npos) << screen;
    caller.SendText("S");
    ASSERT_EQ(door.Wait(20000), 0) << door.LocalOutput();

    std::string error;
    const auto base = ReadMessageBase(call.bbs().tree().Path("CONF1"), error);
    ASSERT_TRUE(base && base->headers.size() == 1) << error;
    EXPECT_EQ(base->headers[0].Subject.str(), "Gr\x81\xe1" "e");
    EXPECT_EQ(MessageText(*base, base->headers[0]),
              (std::vector<std::string>{"\x82 \x81 \xc9", std::string(73, '\x82'), ""}));
}

// rz behind the telnet client's terminal, as a caller's terminal program
// would run it; the file is full of 0xFF, which telnet must carry doubled.
TEST(SocketTelnet, ZmodemOverTelnetByteForByte) {
    if (access("/usr/bin/sz", X_OK) != 0 || access("/usr/bin/rz", X_OK) != 0) GTEST_SKIP() << "lrzsz not installed";
    SocketCall call;
    std::string content;
    std::mt19937 random(2026);
    for (int i = 0; i < 60000; ++i) content += char(i % 5 == 0 ? 0xff : random() % 256);
    const std::string source = call.bbs().tree().Path("GIFT.BIN");
    std::ofstream(source, std::ios::binary) << content;
    const std::string inbox = call.bbs().tree().Path("inbox");
    std::filesystem::create_directories(inbox);

    const std::string console = call.ConsoleTty();
    // No escape character: the transfer's bytes are all data to the client.
    DoorProcess& door = TelnetCall(call, {"-E", "-8"}, {{"TOLLNOTE_CONSOLE", console}});
    CallerLine& line = call.client().line();
    ASSERT_TRUE(line.WaitFor(SubjectPrompt()));
    line.Drain();
    TmuxPane& pane = call.ConsolePane();
    pane.SendKeys({"M-s"});
    ASSERT_TRUE(pane.WaitForText("Send file: ")) << pane.CaptureText();
    pane.SendText(source);
    ASSERT_TRUE(pane.WaitForText("GIFT.BIN")) << pane.CaptureText();

    const int master = line.masterFd();
    const int flags = fcntl(master, F_GETFL);
    fcntl(master, F_SETFL, flags & ~O_NONBLOCK);
    const pid_t rz = fork();
    if (rz == 0) {
        dup2(master, STDIN_FILENO);
        dup2(master, STDOUT_FILENO);
        if (chdir(inbox.c_str()) != 0) _exit(126);
        execlp("rz", "rz", "-q", static_cast<char*>(nullptr));
        _exit(127);
    }
    pane.SendKeys({"Enter"});
    int status = -1;
    for (int i = 0; i < 600; ++i) {
        if (waitpid(rz, &status, WNOHANG) == rz) break;
        usleep(50 * 1000);
        if (i == 599) {
            kill(rz, SIGKILL);
            waitpid(rz, &status, 0);
        }
    }
    fcntl(master, F_SETFL, flags);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_TRUE(pane.WaitForText("Sent ")) << pane.CaptureText();

    std::ifstream received(inbox + "/GIFT.BIN", std::ios::binary);
    const std::string got((std::istreambuf_iterator<char>(received)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got.size(), content.size());
    EXPECT_TRUE(got == content);
    pane.SendKeys({"M-t"});
    EXPECT_EQ(door.Wait(15000), 1) << door.LocalOutput();
}
