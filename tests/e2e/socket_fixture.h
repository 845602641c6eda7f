// The caller on a connection: a loopback listener that a real client
// (Debian's telnet, socat) connects to, the client on a pty that the test
// reads and types on, and the door started with the accepted connection
// handed over, as a BBS's front end does. The node's screen and keyboard
// can be a tmux pane whose own program only sleeps (TOLLNOTE_CONSOLE).
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/door_fixture.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/tmux_pane.h"

namespace socket_test {

using door_test::DoorBbs;

// A client program whose terminal is a pty: what it shows arrives on
// line(), and what is sent there it reads as typed keys.
class ClientOnPty {
public:
    explicit ClientOnPty(std::vector<std::string> argv) {
        const int slave = open(line_.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        DoorOptions o;
        o.program = argv.front();
        o.args.assign(argv.begin() + 1, argv.end());
        o.passFds = {{0, slave}, {1, slave}, {2, slave}};
        process_ = std::make_unique<DoorProcess>(o);
        close(slave);
    }
    CallerLine& line() { return line_; }
    DoorProcess& process() { return *process_; }

private:
    CallerLine line_;
    std::unique_ptr<DoorProcess> process_;
};

inline constexpr const char* TelnetBanner = "Escape character is '^]'.\r\n";

// One call on node 1 of a fresh BBS.
class SocketCall {
public:
    DoorBbs& bbs() { return bbs_; }
    LoopbackListener& listener() { return listener_; }
    std::string port() const { return std::to_string(listener_.port()); }

    // inetutils telnet, which sends no negotiation of its own on a port
    // other than 23 and answers the door's.
    ClientOnPty& Telnet(std::vector<std::string> flags = {}) {
        std::vector<std::string> argv = {"/usr/bin/telnet"};
        argv.insert(argv.end(), flags.begin(), flags.end());
        argv.push_back("127.0.0.1");
        argv.push_back(port());
        return Client(argv);
    }
    // socat with the pty raw: every byte typed goes out as it is.
    ClientOnPty& Socat() { return Client({"/usr/bin/socat", "-,raw,echo=0", "TCP:127.0.0.1:" + port()}); }
    ClientOnPty& Client(const std::vector<std::string>& argv) {
        client_ = std::make_unique<ClientOnPty>(argv);
        return *client_;
    }
    ClientOnPty& client() { return *client_; }

    // The accepted connection; the test keeps its own copy, as the BBS does.
    int Accept() {
        connection_ = listener_.Accept();
        return connection_;
    }
    int connection() const { return connection_; }

    // A tmux pane that only sleeps: its terminal becomes the node's screen
    // and keyboard through TOLLNOTE_CONSOLE.
    TmuxPane& ConsolePane() {
        if (!console_) console_ = std::make_unique<TmuxPane>(std::vector<std::string>{"/bin/sleep", "infinity"});
        return *console_;
    }
    std::string ConsoleTty() { return ConsolePane().Format("#{pane_tty}"); }

    DoorOptions Options(const std::string& line, std::vector<std::pair<int, int>> passFds,
                        std::vector<std::string> args = {"-N1", "-K250000"}) {
        DoorOptions o = bbs_.Options(std::move(args), nullptr);
        o.env["TOLLNOTE_COM1"] = line;
        o.passFds = std::move(passFds);
        return o;
    }
    DoorProcess& Start(const DoorOptions& options) {
        door_ = std::make_unique<DoorProcess>(options);
        return *door_;
    }
    DoorProcess& door() { return *door_; }

    ~SocketCall() {
        if (connection_ >= 0) close(connection_);
    }

private:
    DoorBbs bbs_;
    LoopbackListener listener_;
    std::unique_ptr<ClientOnPty> client_;
    std::unique_ptr<TmuxPane> console_;
    std::unique_ptr<DoorProcess> door_;
    int connection_ = -1;
};

}  // namespace socket_test
