#include "platform/serial/telnet_filter.h"

#include <cstring>

namespace {

using Parse = TelnetState::Parse;
using State = TelnetOptionState;

constexpr uint8_t Cr = 13, Lf = 10, Nul = 0;
// The caller's terminal learns that the door is alive without its screen
// changing under the sysop's mirror.
constexpr uint8_t AreYouThereAnswer = 7;

int OptionIndex(uint8_t code) {
    switch (code) {
    case Telnet::OptBinary: return int(TelnetOption::Binary);
    case Telnet::OptEcho: return int(TelnetOption::Echo);
    case Telnet::OptSuppressGoAhead: return int(TelnetOption::SuppressGoAhead);
    default: return -1;
    }
}

constexpr uint8_t OptionCode[TelnetOptionCount] = {Telnet::OptBinary, Telnet::OptEcho,
                                                   Telnet::OptSuppressGoAhead};

// Whether the door agrees to an option being on: ours (WILL) or the
// client's (DO). The client's echo would show every key twice.
bool Wanted(int index, bool ours) {
    if (index < 0) return false;
    return ours || TelnetOption(index) != TelnetOption::Echo;
}

void QueueReply(TelnetState& s, uint8_t verb, uint8_t option) {
    if (s.replies.size() - s.replyCount < 3) {
        ++s.repliesDropped;
        return;
    }
    s.replies[s.replyCount++] = Telnet::Iac;
    s.replies[s.replyCount++] = verb;
    s.replies[s.replyCount++] = option;
}

void QueueAnswer(TelnetState& s, uint8_t byte) {
    if (s.replyCount == s.replies.size()) {
        ++s.repliesDropped;
        return;
    }
    s.replies[s.replyCount++] = byte;
}

// RFC 1143, for a WILL or DO from the client (it wants the option on) and
// a WONT or DONT (it wants it off). `yes`/`no` are the verbs we answer with
// on this side: DO/DONT for the client's side, WILL/WONT for ours.
void OptionOnRequest(TelnetState& s, TelnetOptionSide& side, uint8_t code, bool wanted, uint8_t yes,
                     uint8_t no) {
    switch (side.state) {
    case State::No:
        if (wanted) {
            side.state = State::Yes;
            QueueReply(s, yes, code);
        } else {
            QueueReply(s, no, code);
        }
        break;
    case State::Yes: break;
    case State::WantNo:
        // Our request to turn it off was answered with "on": an error by the
        // peer, but the option is on now unless we had queued "on" ourselves.
        side.state = side.opposite ? State::Yes : State::No;
        side.opposite = false;
        break;
    case State::WantYes:
        if (side.opposite) {
            side.state = State::WantNo;
            side.opposite = false;
            QueueReply(s, no, code);
        } else {
            side.state = State::Yes;
        }
        break;
    }
}

void OptionOffRequest(TelnetState& s, TelnetOptionSide& side, uint8_t code, uint8_t yes,
                      uint8_t no) {
    switch (side.state) {
    case State::No: break;
    case State::Yes:
        side.state = State::No;
        QueueReply(s, no, code);
        break;
    case State::WantNo:
        if (side.opposite) {
            side.state = State::WantYes;
            side.opposite = false;
            QueueReply(s, yes, code);
        } else {
            side.state = State::No;
        }
        break;
    case State::WantYes:
        side.state = State::No;
        side.opposite = false;
        break;
    }
}

void Negotiate(TelnetState& s, uint8_t verb, uint8_t code) {
    const int index = OptionIndex(code);
    const bool ours = verb == Telnet::Do || verb == Telnet::Dont;
    const bool on = verb == Telnet::Will || verb == Telnet::Do;
    const uint8_t yes = ours ? Telnet::Will : Telnet::Do;
    const uint8_t no = ours ? Telnet::Wont : Telnet::Dont;
    if (index < 0) {
        // Options the door does not know stay off on both sides, without state.
        if (on) QueueReply(s, no, code);
        return;
    }
    TelnetOptionSide& side = ours ? s.us[index] : s.him[index];
    if (on)
        OptionOnRequest(s, side, code, Wanted(index, ours), yes, no);
    else
        OptionOffRequest(s, side, code, yes, no);
}

void Command(TelnetState& s, uint8_t command) {
    switch (command) {
    case Telnet::Will:
    case Telnet::Wont:
    case Telnet::Do:
    case Telnet::Dont:
        s.verb = command;
        s.parse = Parse::Verb;
        return;
    case Telnet::Sb: s.parse = Parse::Sub; return;
    case Telnet::AreYouThere: QueueAnswer(s, AreYouThereAnswer); break;
    default: break;  // NOP, DM, BRK, IP, AO, EC, EL, GA, a stray SE: nothing for a door
    }
    s.parse = Parse::Data;
}

void RequestOn(TelnetState& s, TelnetOption option, bool ours) {
    TelnetOptionSide& side = ours ? s.us[int(option)] : s.him[int(option)];
    side.state = State::WantYes;
    side.opposite = false;
    QueueReply(s, ours ? Telnet::Will : Telnet::Do, OptionCode[int(option)]);
}

}  // namespace

void TelnetStart(TelnetState& state) {
    state = TelnetState{};
    RequestOn(state, TelnetOption::Echo, true);
    RequestOn(state, TelnetOption::SuppressGoAhead, true);
    RequestOn(state, TelnetOption::SuppressGoAhead, false);
    RequestOn(state, TelnetOption::Binary, true);
    RequestOn(state, TelnetOption::Binary, false);
}

std::size_t TelnetReceive(TelnetState& s, const uint8_t* in, std::size_t count, uint8_t* out) {
    std::size_t written = 0;
    std::size_t i = 0;
    while (i < count) {
        if (s.parse == Parse::Data) {
            // The common case: a run of plain bytes moves in one copy.
            // A command between the CR and its LF or NUL leaves them a pair.
            if (s.inputAfterCr && in[i] != Telnet::Iac) {
                s.inputAfterCr = false;
                if (in[i] == Lf || in[i] == Nul) {
                    ++i;
                    continue;
                }
            }
            std::size_t end = i;
            while (end < count && in[end] != Telnet::Iac && in[end] != Cr) ++end;
            if (end > i) {
                std::memmove(out + written, in + i, end - i);
                written += end - i;
                i = end;
            }
            if (i == count) break;
            if (in[i] == Cr) {
                out[written++] = Cr;
                s.inputAfterCr = true;
            } else {
                s.parse = Parse::Iac;
            }
            ++i;
            continue;
        }
        const uint8_t byte = in[i++];
        switch (s.parse) {
        case Parse::Iac:
            if (byte == Telnet::Iac) {
                out[written++] = byte;
                s.inputAfterCr = false;
                s.parse = Parse::Data;
            } else {
                Command(s, byte);
            }
            break;
        case Parse::Verb:
            Negotiate(s, s.verb, byte);
            s.parse = Parse::Data;
            break;
        case Parse::Sub:
            if (byte == Telnet::Iac) s.parse = Parse::SubIac;
            break;
        case Parse::SubIac:
            // IAC IAC is a 0xFF of the subnegotiation; IAC SE ends it; any
            // other command means the client never ended it: take that
            // command as it stands.
            if (byte == Telnet::Se)
                s.parse = Parse::Data;
            else if (byte == Telnet::Iac)
                s.parse = Parse::Sub;
            else
                Command(s, byte);
            break;
        case Parse::Data: break;
        }
    }
    return written;
}

std::size_t TelnetSend(TelnetState& s, const uint8_t* in, std::size_t count, uint8_t* out) {
    const bool binary = s.us[int(TelnetOption::Binary)].state == State::Yes;
    std::size_t written = 0;
    std::size_t i = 0;
    while (i < count) {
        if (s.outputAfterCr) {
            // The NUL of a bare CR waits for the next byte: a LF makes the
            // pair a line end of its own.
            s.outputAfterCr = false;
            if (in[i] != Lf) out[written++] = Nul;
        }
        std::size_t end = i;
        while (end < count && in[end] != Telnet::Iac && in[end] != Cr) ++end;
        if (end > i) {
            std::memcpy(out + written, in + i, end - i);
            written += end - i;
            i = end;
        }
        if (i == count) break;
        out[written++] = in[i];
        if (in[i] == Telnet::Iac)
            out[written++] = Telnet::Iac;
        else if (!binary)
            s.outputAfterCr = true;
        ++i;
    }
    return written;
}

bool TelnetOptionOn(const TelnetState& state, TelnetOption option, bool ours) {
    return (ours ? state.us : state.him)[int(option)].state == State::Yes;
}

std::size_t TelnetTakeReplies(TelnetState& s, uint8_t* out, std::size_t room) {
    // Whole replies only: half a command followed by data would garble both.
    std::size_t take = 0;
    while (take < s.replyCount) {
        const std::size_t unit = s.replies[take] == Telnet::Iac ? 3 : 1;
        if (take + unit > room) break;
        take += unit;
    }
    std::memcpy(out, s.replies.data(), take);
    std::memmove(s.replies.data(), s.replies.data() + take, s.replyCount - take);
    s.replyCount -= take;
    return take;
}
