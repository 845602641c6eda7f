// A TCP listener on 127.0.0.1 for tests: a real client connects to port(),
// the test accepts and hands the connection to the door, as a BBS's telnet
// front end does.
#pragma once

class LoopbackListener {
public:
    LoopbackListener();
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    int port() const { return port_; }
    // The accepted connection (close-on-exec), or -1 when none came in time.
    int Accept(int timeoutMillis = 10000);

private:
    int fd_ = -1;
    int port_ = 0;
};
