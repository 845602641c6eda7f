// The telnet filter of a caller's line, three ways.
//
// - A client's bytes (commands, subnegotiations, 0xFF, CR pairs, anything)
//   filtered in one block, and again in reads that end anywhere and are
//   filtered in place, give the same data and the same state, replies
//   included; the data is what a byte-at-a-time model of the protocol
//   keeps. The replies are whole commands (or the answer to AYT), never
//   agree to the client's echo or to an option the door does not know, and
//   are never more than the requests that caused them.
// - Data sent in pieces gives the bytes of sending it whole, and a fresh
//   receiver gets the data back, CR LF (and, in binary, CR NUL) folded
//   into CR as the protocol says.
// - Two ends that both speak the filter, each sending data (0xFF
//   included) and the replies taken at any moment with any room, come to
//   rest: the negotiation ends within a few exchanges, both ends agree on
//   every option, and each received exactly the other's data.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/serial/telnet_filter.h"
#include "tests/fuzz/support/fuzz_check.h"
#include "tests/fuzz/support/fuzz_input.h"
#include "tests/fuzz/support/read_splits.h"
#include "tests/fuzz/support/telnet_folding.h"

namespace {

using Bytes = std::string;
constexpr uint8_t Cr = 13, Lf = 10, Nul = 0, AytAnswer = 7;

const uint8_t* In(const Bytes& b) { return reinterpret_cast<const uint8_t*>(b.data()); }

Bytes Receive(TelnetState& s, const Bytes& wire) {
    Bytes out(wire.size(), '\0');
    out.resize(TelnetReceive(s, In(wire), wire.size(), reinterpret_cast<uint8_t*>(out.data())));
    return out;
}

// In reads of the splits' sizes, each filtered in place.
Bytes ReceiveInReads(TelnetState& s, const Bytes& wire, uint32_t seed) {
    ReadSplits splits(seed, 32);
    Bytes data;
    std::vector<uint8_t> block;
    for (std::size_t at = 0; at < wire.size();) {
        const std::size_t take = std::min(splits.Next(), wire.size() - at);
        block.assign(wire.begin() + long(at), wire.begin() + long(at + take));
        const std::size_t n = TelnetReceive(s, block.data(), take, block.data());
        data.append(reinterpret_cast<const char*>(block.data()), n);
        at += take;
    }
    return data;
}

Bytes Send(TelnetState& s, const Bytes& data) {
    Bytes out(TelnetSendWorstCase(data.size()), '\0');
    const std::size_t n = TelnetSend(s, In(data), data.size(), reinterpret_cast<uint8_t*>(out.data()));
    FUZZ_CHECK(n <= TelnetSendWorstCase(data.size()));
    out.resize(n);
    return out;
}

Bytes TakeReplies(TelnetState& s, std::size_t room) {
    Bytes out(room, '\0');
    out.resize(TelnetTakeReplies(s, reinterpret_cast<uint8_t*>(out.data()), room));
    return out;
}

// The data a client's bytes carry, one byte at a time.
Bytes ModelData(const Bytes& wire) {
    enum { Data, Iac, Verb, Sub, SubIac } at = Data;
    bool afterCr = false;
    Bytes data;
    const auto command = [&](uint8_t b) {
        if (b >= Telnet::Will && b <= Telnet::Dont) at = Verb;
        else if (b == Telnet::Sb) at = Sub;
        else at = Data;
    };
    for (const char c : wire) {
        const auto b = uint8_t(c);
        switch (at) {
        case Data:
            if (b == Telnet::Iac) {
                at = Iac;
            } else if (afterCr && (b == Lf || b == Nul)) {
                afterCr = false;
            } else {
                data += char(b);
                afterCr = b == Cr;
            }
            break;
        case Iac:
            if (b == Telnet::Iac) {
                data += char(b);
                afterCr = false;
                at = Data;
            } else {
                command(b);
            }
            break;
        case Verb: at = Data; break;
        case Sub: if (b == Telnet::Iac) at = SubIac; break;
        case SubIac:
            if (b == Telnet::Se) at = Data;
            else if (b == Telnet::Iac) at = Sub;
            else command(b);
            break;
        }
    }
    return data;
}

bool SameState(const TelnetState& a, const TelnetState& b) {
    const auto sameSide = [](const TelnetOptionSide& x, const TelnetOptionSide& y) {
        return x.state == y.state && x.opposite == y.opposite;
    };
    for (std::size_t i = 0; i < TelnetOptionCount; ++i)
        if (!sameSide(a.us[i], b.us[i]) || !sameSide(a.him[i], b.him[i])) return false;
    return a.parse == b.parse && (a.parse != TelnetState::Parse::Verb || a.verb == b.verb) &&
           a.inputAfterCr == b.inputAfterCr && a.outputAfterCr == b.outputAfterCr && a.replyCount == b.replyCount &&
           std::equal(a.replies.begin(), a.replies.begin() + long(a.replyCount), b.replies.begin()) &&
           a.repliesDropped == b.repliesDropped;
}

bool KnownOption(uint8_t code) {
    return code == Telnet::OptBinary || code == Telnet::OptEcho || code == Telnet::OptSuppressGoAhead;
}

void ExpectWellFormedReplies(const TelnetState& s) {
    for (std::size_t i = 0; i < s.replyCount;) {
        if (s.replies[i] == AytAnswer) {
            ++i;
            continue;
        }
        FUZZ_CHECK(i + 3 <= s.replyCount && s.replies[i] == Telnet::Iac);
        const uint8_t verb = s.replies[i + 1], option = s.replies[i + 2];
        FUZZ_CHECK(verb >= Telnet::Will && verb <= Telnet::Dont);
        FUZZ_CHECK_MSG(KnownOption(option) || verb == Telnet::Wont || verb == Telnet::Dont,
                       "agreed to option " + std::to_string(option));
        FUZZ_CHECK_MSG(!(verb == Telnet::Do && option == Telnet::OptEcho), "asked the client to echo");
        i += 3;
    }
}

// A client's bytes: mostly the protocol's pieces, sometimes anything.
Bytes ClientBytes(FuzzInput& in) {
    if (in.Flag()) return in.Rest();
    static const uint8_t options[] = {Telnet::OptBinary, Telnet::OptEcho, Telnet::OptSuppressGoAhead, 24, 31, 255};
    Bytes wire;
    while (!in.Empty() && wire.size() < 8192) {
        const uint8_t iac = Telnet::Iac;
        switch (in.Pick(0, 9)) {
        case 0: case 1:
            wire += char(iac);
            wire += char(in.Pick(Telnet::Will, Telnet::Dont));
            wire += char(options[in.Pick(0, 5)]);
            break;
        case 2:
            wire += char(iac);
            wire += char(Telnet::Sb);
            wire += in.Text(6);
            if (in.Flag()) wire += {char(iac), char(Telnet::Se)};
            break;
        case 3: wire += {char(iac), char(in.Pick(Telnet::Se, Telnet::Iac))}; break;
        case 4: wire += {char(Cr), char(in.Flag() ? Lf : Nul)}; break;
        case 5: wire += char(Cr); break;
        case 6: wire += {char(iac), char(iac)}; break;
        default: wire += in.Text(8); break;
        }
    }
    return wire;
}

void CheckClientBytes(FuzzInput& in, uint32_t seed) {
    const Bytes wire = ClientBytes(in);
    TelnetState whole, inReads;
    TelnetStart(whole);
    TelnetStart(inReads);
    const std::size_t asked = whole.replyCount;
    const Bytes data = Receive(whole, wire);
    const Bytes pieces = ReceiveInReads(inReads, wire, seed);
    FUZZ_CHECK_MSG(pieces == data, "in reads: \"" + Escaped(pieces) + "\", whole: \"" + Escaped(data) + "\"");
    FUZZ_CHECK(SameState(whole, inReads));
    const Bytes model = ModelData(wire);
    FUZZ_CHECK_MSG(data == model, "\"" + Escaped(wire) + "\" gave \"" + Escaped(data) + "\", the model \"" +
                                      Escaped(model) + "\"");
    ExpectWellFormedReplies(whole);
    FUZZ_CHECK(whole.replyCount + 3 * whole.repliesDropped <= asked + wire.size());
    FUZZ_CHECK(!TelnetOptionOn(whole, TelnetOption::Echo, false));
}

void CheckSentData(FuzzInput& in, uint32_t seed) {
    const bool binary = in.Flag();
    const Bytes data = in.Rest();
    TelnetState whole, pieces;
    for (TelnetState* s : {&whole, &pieces})
        s->us[int(TelnetOption::Binary)].state = binary ? TelnetOptionState::Yes : TelnetOptionState::No;
    const Bytes encoded = Send(whole, data);
    Bytes inPieces;
    ReadSplits splits(seed, 32);
    for (std::size_t at = 0; at < data.size();) {
        const std::size_t take = std::min(splits.Next(), data.size() - at);
        inPieces += Send(pieces, data.substr(at, take));
        at += take;
    }
    FUZZ_CHECK(inPieces == encoded);
    TelnetState receiver;
    TelnetStart(receiver);
    const Bytes back = ReceiveInReads(receiver, encoded, seed ^ 0x9E3779B9u);
    const Bytes expected = Folded(data, binary);
    FUZZ_CHECK_MSG(back == expected, "\"" + Escaped(data) + "\" came back as \"" + Escaped(back) + "\"");
}

// Two ends of a line, each with the bytes on their way to the other.
struct End {
    TelnetState state;
    Bytes toPeer;    // sent, not yet delivered
    Bytes sentData;  // what this end's user sent
    Bytes gotData;   // what arrived for this end's user
};

void Deliver(End& from, End& to, std::size_t count) {
    count = std::min(count, from.toPeer.size());
    to.gotData += Receive(to.state, from.toPeer.substr(0, count));
    from.toPeer.erase(0, count);
}

void CheckTwoEnds(FuzzInput& in) {
    End ends[2];
    TelnetStart(ends[0].state);
    if (in.Flag()) TelnetStart(ends[1].state);  // or a client that asks for nothing
    for (int step = 0; step < 64 && !in.Empty(); ++step) {
        End& one = ends[in.Flag()];
        End& other = &one == &ends[0] ? ends[1] : ends[0];
        switch (in.Pick(0, 3)) {
        case 0: {
            // CR is left out: its folding is the receive checks' business.
            Bytes data = in.Text(24);
            data.erase(std::remove(data.begin(), data.end(), char(Cr)), data.end());
            one.sentData += data;
            one.toPeer += Send(one.state, data);
            break;
        }
        case 1: one.toPeer += TakeReplies(one.state, in.Pick(0, 40)); break;
        default: Deliver(one, other, in.Pick(0, 64)); break;
        }
    }
    // Then the line runs freely: replies go out and everything arrives.
    bool quiet = false;
    for (int round = 0; round < 16 && !quiet; ++round) {
        for (End& e : ends) e.toPeer += TakeReplies(e.state, e.state.replies.size());
        quiet = ends[0].toPeer.empty() && ends[1].toPeer.empty();
        Deliver(ends[0], ends[1], ends[0].toPeer.size());
        Deliver(ends[1], ends[0], ends[1].toPeer.size());
    }
    FUZZ_CHECK_MSG(quiet, "the negotiation never came to rest");
    for (int i = 0; i < 2; ++i) {
        const TelnetState& a = ends[i].state;
        const TelnetState& b = ends[1 - i].state;
        FUZZ_CHECK(a.repliesDropped == 0);
        for (std::size_t k = 0; k < TelnetOptionCount; ++k) {
            FUZZ_CHECK(a.us[k].state == TelnetOptionState::Yes || a.us[k].state == TelnetOptionState::No);
            FUZZ_CHECK_MSG((a.us[k].state == TelnetOptionState::Yes) == (b.him[k].state == TelnetOptionState::Yes),
                           "the ends disagree on option " + std::to_string(k));
        }
        FUZZ_CHECK_MSG(ends[1 - i].gotData == ends[i].sentData,
                       "sent \"" + Escaped(ends[i].sentData) + "\", arrived \"" + Escaped(ends[1 - i].gotData) + "\"");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const uint32_t seed = in.Long();
    switch (in.Pick(0, 2)) {
    case 0: CheckClientBytes(in, seed); break;
    case 1: CheckSentData(in, seed); break;
    default: CheckTwoEnds(in); break;
    }
    return 0;
}
