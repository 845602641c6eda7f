// The caller's end of a serial line in tests: the master of a pty whose
// slave the door opens as its COM port. Carrier is present while the
// master is open; Hangup() closes it, which the door sees as lost carrier.
#pragma once

#include <string>
#include <string_view>

class CallerLine {
public:
    CallerLine();
    ~CallerLine();
    CallerLine(const CallerLine&) = delete;
    CallerLine& operator=(const CallerLine&) = delete;

    const std::string& slavePath() const { return slavePath_; }
    int masterFd() const { return master_; }

    void Send(std::string_view bytes);
    // Everything the door has sent so far (reads what is waiting first).
    const std::string& Received();
    // Reads until `needle` has arrived (true) or the timeout passes (false);
    // only what came from the offset `from` on counts.
    bool WaitFor(std::string_view needle, int timeoutMillis = 5000, std::size_t from = 0);
    // Reads until `count` bytes in all have arrived (true) or the timeout
    // passes (false).
    bool WaitForBytes(std::size_t count, int timeoutMillis = 10000);
    // Reads until the door has been silent for quietMillis.
    void Drain(int quietMillis = 200, int timeoutMillis = 5000);
    // Reads at most `most` bytes of what is waiting, without waiting, and
    // returns all received so far: a caller slower than the door. (The
    // calls above read all that is waiting, which goes on for as long as
    // the door keeps writing.)
    const std::string& TakeAtMost(std::size_t most);
    void Hangup();
    bool open() const { return master_ >= 0; }

private:
    void ReadSome(int waitMillis);
    int master_ = -1;
    int slaveKeep_ = -1;  // keeps the slave's settings alive until the door opens it
    std::string slavePath_;
    std::string received_;
};
