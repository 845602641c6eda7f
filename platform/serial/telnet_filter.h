// The telnet layer of a caller's line, as a filter over blocks of bytes:
// no I/O of its own. Input loses every command and subnegotiation, keeps
// IAC IAC as one 0xFF and folds CR NUL and CR LF into one CR; output gets
// 0xFF doubled and, while binary output is not agreed, a bare CR sent as
// CR NUL. Options are negotiated by RFC 1143's Q method, so that no answer
// can start a loop; the answers, and the reply to AYT, collect in a reply
// queue that the line sends ahead of its next output.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace Telnet {
inline constexpr uint8_t Se = 240, Nop = 241, DataMark = 242, Break = 243, InterruptProcess = 244,
                         AbortOutput = 245, AreYouThere = 246, EraseChar = 247, EraseLine = 248,
                         GoAhead = 249, Sb = 250, Will = 251, Wont = 252, Do = 253, Dont = 254,
                         Iac = 255;
inline constexpr uint8_t OptBinary = 0, OptEcho = 1, OptSuppressGoAhead = 3;
}  // namespace Telnet

// One side of one option (ours: WILL/WONT; the client's: DO/DONT).
enum class TelnetOptionState : uint8_t { No, Yes, WantNo, WantYes };
struct TelnetOptionSide {
    TelnetOptionState state = TelnetOptionState::No;
    bool opposite = false;  // a request for the other state is queued
};

// The options a door speaks: binary both ways, suppress go-ahead both
// ways, and echo on our side only (the caller's terminal must not echo).
enum class TelnetOption : uint8_t { Binary, Echo, SuppressGoAhead };
inline constexpr std::size_t TelnetOptionCount = 3;

struct TelnetState {
    enum class Parse : uint8_t { Data, Iac, Verb, Sub, SubIac };
    Parse parse = Parse::Data;
    uint8_t verb = 0;          // WILL, WONT, DO or DONT awaiting its option
    bool inputAfterCr = false; // the last data byte in was a CR
    bool outputAfterCr = false;// the last byte out was a CR sent without its NUL
    std::array<TelnetOptionSide, TelnetOptionCount> us{}, him{};
    // Replies not yet taken by the line. A client that floods requests
    // faster than the line can answer loses the excess answers, never data.
    std::array<uint8_t, 512> replies{};
    std::size_t replyCount = 0;
    uint64_t repliesDropped = 0;
};

// Fresh state, with the door's requests queued as replies: WILL ECHO,
// WILL SGA, DO SGA, WILL BINARY, DO BINARY.
void TelnetStart(TelnetState& state);

// Filters `count` bytes from the network; the caller's data goes to `out`,
// which has room for `count` bytes (it may be `in` itself). Returns how
// many data bytes were written. Where the blocks split does not matter.
std::size_t TelnetReceive(TelnetState& state, const uint8_t* in, std::size_t count, uint8_t* out);

// Encodes `count` data bytes for the network into `out`, which has room
// for TelnetSendWorstCase(count) bytes. Returns how many were written.
std::size_t TelnetSend(TelnetState& state, const uint8_t* in, std::size_t count, uint8_t* out);
// Every byte doubled, plus the NUL a CR at the end of the last block left.
inline constexpr std::size_t TelnetSendWorstCase(std::size_t count) { return 2 * count + 1; }

bool TelnetOptionOn(const TelnetState& state, TelnetOption option, bool ours);

// Hands over the queued replies: copies at most `room` of them to `out`
// and removes them from the queue. Returns how many were copied.
std::size_t TelnetTakeReplies(TelnetState& state, uint8_t* out, std::size_t room);
