// The telnet filter: the door's opening requests, answers that never loop
// (two filters talking to each other fall silent), input stripped of every
// command whatever the block boundaries, and output escaping.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/serial/telnet_filter.h"

namespace {

using Bytes = std::string;

// Drives the telnet filter through small string wrappers and compares data and replies byte for
// byte. A TelnetState carries everything between calls: agreed options, a half-read command, a
// pending CR and the queued replies. Receive returns the caller's data and leaves the answers in
// that queue until Replies empties it, so a test that skips Replies lets answers pile up.
// InRandomPieces repeats a step over small cuts, which shows whether the state survives block
// boundaries. Tests of a settled connection begin with Agreed, those of the opening exchange with
// TelnetStart.
constexpr char IAC = char(255), DONT = char(254), DO = char(253), WONT = char(252), WILL = char(251),
               SB = char(250), SE = char(240), AYT = char(246), NOP = char(241), GA = char(249),
               BINARY = 0, ECHO_ = 1, SGA = 3, TTYPE = 24, NAWS = 31;

// The braces build the string from three chars, so a zero option such as BINARY is kept; a C
// string literal would end there.
Bytes Cmd(char verb, char option) { return Bytes{IAC, verb, option}; }

// The buffer is as large as the queue, so one call takes all of it. A second call returns an empty
// string until new answers are queued.
Bytes Replies(TelnetState& s) {
    Bytes out(s.replyCount, '\0');
    out.resize(TelnetTakeReplies(s, reinterpret_cast<uint8_t*>(out.data()), out.size()));
    return out;
}

Bytes Receive(TelnetState& s, const Bytes& in) {
    // Filtering only removes bytes, so the input's size is enough room for the output.
    Bytes out(in.size(), '\0');
    out.resize(TelnetReceive(s, reinterpret_cast<const uint8_t*>(in.data()), in.size(),
                             reinterpret_cast<uint8_t*>(out.data())));
    return out;
}

Bytes Send(TelnetState& s, const Bytes& in) {
    // Output can grow, as 0xFF is doubled and a CR may gain a NUL, so the filter itself says how
    // much room to provide.
    Bytes out(TelnetSendWorstCase(in.size()), '\0');
    out.resize(TelnetSend(s, reinterpret_cast<const uint8_t*>(in.data()), in.size(),
                          reinterpret_cast<uint8_t*>(out.data())));
    return out;
}

// Feeds `in` in pieces cut at random places; data and replies together.
template <typename Step>
Bytes InRandomPieces(Step step, TelnetState& s, const Bytes& in, std::mt19937& random) {
    // Only the data comes back from here. Replies stay queued in s unless the step takes them
    // itself, as the mixed-stream test does.
    Bytes out;
    std::size_t at = 0;
    while (at < in.size()) {
        // Pieces of 1 to 7 bytes are short enough to cut inside three-byte commands. The upper
        // limit is what is left, so no piece is empty and the loop always moves on.
        const std::size_t piece =
            std::uniform_int_distribution<std::size_t>(1, std::min<std::size_t>(7, in.size() - at))(random);
        out += step(s, in.substr(at, piece));
        at += piece;
    }
    return out;
}

// A client that has agreed to everything the door asked for.
TelnetState Agreed() {
    TelnetState s;
    TelnetStart(s);
    (void)Replies(s);
    // These five answers match the five opening requests, so they switch the options on without
    // queuing a reply. With the requests themselves already thrown away, callers start with an
    // empty queue.
    Receive(s, Cmd(DO, ECHO_) + Cmd(DO, SGA) + Cmd(WILL, SGA) + Cmd(DO, BINARY) + Cmd(WILL, BINARY));
    return s;
}

}  // namespace

TEST(TelnetFilter, StartAsksForEchoSuppressGoAheadAndBinary) {
    TelnetState s;
    TelnetStart(s);
    EXPECT_EQ(Cmd(WILL, ECHO_) + Cmd(WILL, SGA) + Cmd(DO, SGA) + Cmd(WILL, BINARY) + Cmd(DO, BINARY),
              Replies(s));
    EXPECT_EQ("", Replies(s));

    // inetutils telnet's answer on a port other than 23: character mode, no replies.
    Receive(s, Cmd(DO, ECHO_) + Cmd(DO, SGA) + Cmd(WILL, SGA) + Cmd(DO, BINARY) + Cmd(WILL, BINARY));
    EXPECT_EQ("", Replies(s));
    // The last argument picks the side: true for what this end does, confirmed by the client's DO,
    // and false for what the client does, confirmed by its WILL. Echo is on at this end only, as
    // the client never offered it.
    EXPECT_TRUE(TelnetOptionOn(s, TelnetOption::Echo, true));
    EXPECT_FALSE(TelnetOptionOn(s, TelnetOption::Echo, false));
    EXPECT_TRUE(TelnetOptionOn(s, TelnetOption::SuppressGoAhead, true));
    EXPECT_TRUE(TelnetOptionOn(s, TelnetOption::SuppressGoAhead, false));
    EXPECT_TRUE(TelnetOptionOn(s, TelnetOption::Binary, true));
    EXPECT_TRUE(TelnetOptionOn(s, TelnetOption::Binary, false));
}

TEST(TelnetFilter, AnswersEachRequestOnceAndRefusesWhatItDoesNotSpeak) {
    struct Row {
        const char* what;
        Bytes client;
        Bytes replies;
    };
    // An offer (WILL) is refused with DONT and a request (DO) with WONT. Only a change of state or
    // a refusal gets an answer: of two DONT ECHO in a row the first yields WONT and the second
    // nothing, because echo is off by then.
    const std::vector<Row> rows = {
        {"client offers to echo: refused", Cmd(WILL, ECHO_), Cmd(DONT, ECHO_)},
        {"window size offered: refused", Cmd(WILL, NAWS), Cmd(DONT, NAWS)},
        {"terminal type asked of us: refused", Cmd(DO, TTYPE), Cmd(WONT, TTYPE)},
        {"refusals of unknown options are not answered", Cmd(WONT, NAWS) + Cmd(DONT, TTYPE), ""},
        {"a request for what is on already: silence", Cmd(DO, ECHO_) + Cmd(WILL, BINARY), ""},
        {"echo turned off, then asked again", Cmd(DONT, ECHO_) + Cmd(DONT, ECHO_) + Cmd(DO, ECHO_),
         Cmd(WONT, ECHO_) + Cmd(WILL, ECHO_)},
        {"binary given up by the client", Cmd(WONT, BINARY) + Cmd(WONT, BINARY), Cmd(DONT, BINARY)},
        // Turned on again from off, an option is on: asked once more, silence.
        {"echo off, on, and asked again", Cmd(DONT, ECHO_) + Cmd(DO, ECHO_) + Cmd(DO, ECHO_),
         Cmd(WONT, ECHO_) + Cmd(WILL, ECHO_)},
        {"binary given up, offered again twice", Cmd(WONT, BINARY) + Cmd(WILL, BINARY) + Cmd(WILL, BINARY),
         Cmd(DONT, BINARY) + Cmd(DO, BINARY)},
    };
    for (const Row& r : rows) {
        // A fresh state for each row keeps options switched off by one case from changing the
        // answers of the next.
        TelnetState s = Agreed();
        EXPECT_EQ("", Receive(s, r.client)) << r.what;
        EXPECT_EQ(r.replies, Replies(s)) << r.what;
    }
}

TEST(TelnetFilter, AnOptionTurnedOnAgainIsOn) {
    TelnetState s = Agreed();
    // The two directions of binary are separate options to the filter: DONT stops this end's and
    // WONT the client's.
    Receive(s, Cmd(DONT, BINARY) + Cmd(WONT, BINARY));
    EXPECT_FALSE(TelnetOptionOn(s, TelnetOption::Binary, true));
    EXPECT_EQ(Bytes("\r") + '\0' + "x", Send(s, "\rx"));
    Receive(s, Cmd(DO, BINARY) + Cmd(WILL, BINARY));
    // Replies were not taken in between, so both rounds are here in order: WONT and DONT for
    // switching off, WILL and DO for switching on again.
    EXPECT_EQ(Cmd(WONT, BINARY) + Cmd(DONT, BINARY) + Cmd(WILL, BINARY) + Cmd(DO, BINARY), Replies(s));
    EXPECT_TRUE(TelnetOptionOn(s, TelnetOption::Binary, true));
    EXPECT_TRUE(TelnetOptionOn(s, TelnetOption::Binary, false));
    EXPECT_EQ("\rx", Send(s, "\rx")) << "binary output again: a bare CR goes out alone";
}

TEST(TelnetFilter, ClientThatRefusesLeavesTheOptionOffWithoutAReply) {
    TelnetState s;
    TelnetStart(s);
    (void)Replies(s);
    // The options are still only requested here, so a refusal settles them silently. Once an
    // option is on, the same DONT or WONT does get an answer.
    Receive(s, Cmd(DONT, BINARY) + Cmd(WONT, BINARY) + Cmd(DONT, ECHO_));
    EXPECT_EQ("", Replies(s));
    EXPECT_FALSE(TelnetOptionOn(s, TelnetOption::Binary, true));
    EXPECT_FALSE(TelnetOptionOn(s, TelnetOption::Binary, false));
    EXPECT_FALSE(TelnetOptionOn(s, TelnetOption::Echo, true));
    // Without binary output a bare CR goes out as CR NUL.
    EXPECT_EQ(Bytes("a\r") + '\0' + "b\r\n", Send(s, "a\rb\r\n"));
}

// Two doors' filters wired back to back must fall silent: no answer starts
// another round.
TEST(TelnetFilter, TwoFiltersFallSilent) {
    TelnetState a, b;
    TelnetStart(a);
    TelnetStart(b);
    int rounds = 0;
    for (; rounds < 10; ++rounds) {
        // Both queues are emptied before either side receives, so the two act at the same time.
        // First the opening requests cross, then each side's DONT ECHO, and the third look finds
        // nothing, which leaves rounds at 2. The limit of 10 ends the loop if the filters keep
        // answering, and the check after it then fails.
        const Bytes fromA = Replies(a), fromB = Replies(b);
        if (fromA.empty() && fromB.empty()) break;
        EXPECT_EQ("", Receive(b, fromA));
        EXPECT_EQ("", Receive(a, fromB));
    }
    EXPECT_LT(rounds, 4);
    // Each refused the other's echo; the rest is on.
    EXPECT_TRUE(TelnetOptionOn(a, TelnetOption::Binary, true));
    EXPECT_TRUE(TelnetOptionOn(b, TelnetOption::SuppressGoAhead, false));
    EXPECT_FALSE(TelnetOptionOn(a, TelnetOption::Echo, true));
}

TEST(TelnetFilter, InputKeepsOnlyTheCallersData) {
    struct Row {
        const char* what;
        Bytes in;
        Bytes data;
        Bytes replies;
    };
    // A NUL or LF right after a CR is dropped, even with a command between them, while a NUL
    // elsewhere is kept. A subnegotiation is skipped up to IAC SE, and a doubled IAC inside it
    // does not end it. Any other command found there does, and is then carried out.
    const std::vector<Row> rows = {
        {"plain text", "hello", "hello", ""},
        {"a typed 0xFF", Bytes("a") + IAC + IAC + "b", Bytes("a") + char(255) + "b", ""},
        {"Enter as CR NUL", Bytes("x\r") + '\0' + "y", "x\ry", ""},
        {"Enter as CR LF", "x\r\ny", "x\ry", ""},
        {"Enter as a lone CR, twice", Bytes("\r\r") + '\0', "\r\r", ""},
        {"a NUL of its own is data", Bytes("a") + '\0', Bytes("a") + '\0', ""},
        {"commands between CR and its NUL", Bytes("\r") + IAC + NOP + '\0' + "z", "\rz", ""},
        {"NOP and GA vanish", Bytes("a") + IAC + NOP + "b" + IAC + GA + "c", "abc", ""},
        {"AYT mid-line is answered with a bell", Bytes("ab") + IAC + AYT + "c", "abc", "\a"},
        {"window size subnegotiation", Bytes("a") + IAC + SB + NAWS + '\0' + char(80) + '\0' + char(24) + IAC + SE + "b",
         "ab", ""},
        {"IAC IAC inside a subnegotiation", Bytes("a") + IAC + SB + TTYPE + IAC + IAC + "x" + IAC + SE + "b", "ab", ""},
        {"an unended subnegotiation gives way to the next command",
         Bytes("a") + IAC + SB + TTYPE + "xx" + IAC + WILL + NAWS + "b", "ab", Cmd(DONT, NAWS)},
        {"negotiation mid-line", Bytes("ab") + Cmd(WILL, TTYPE) + "c", "abc", Cmd(DONT, TTYPE)},
    };
    // The fixed seed makes a failing split come up again on the next run with the same library.
    std::mt19937 random(1143);
    for (const Row& r : rows) {
        TelnetState whole = Agreed();
        EXPECT_EQ(r.data, Receive(whole, r.in)) << r.what;
        EXPECT_EQ(r.replies, Replies(whole)) << r.what;
        for (int trial = 0; trial < 20; ++trial) {
            // Each trial needs its own state, since a leftover CR or half command from the last
            // one would alter the first bytes of this one.
            TelnetState pieces = Agreed();
            EXPECT_EQ(r.data, InRandomPieces(Receive, pieces, r.in, random)) << r.what;
            EXPECT_EQ(r.replies, Replies(pieces)) << r.what;
        }
    }
}

// A long stream of everything at once: the same data and replies however
// the reads split it, and the filter may work in place.
TEST(TelnetFilter, RandomSplitsOfAMixedStream) {
    std::mt19937 random(854);
    const std::vector<Bytes> parts = {"text ", Bytes{IAC, IAC}, "\r\n", Bytes("\r") + '\0', Cmd(DO, NAWS),
                                      Bytes{IAC, AYT}, Bytes{IAC, SB, TTYPE, 'v', 't', IAC, IAC, IAC, SE},
                                      "\x1b[A", Bytes{IAC, NOP}, "\xe9"};
    Bytes stream;
    // About 40 refusals of three bytes and 40 bells are to be expected, some 160 bytes of replies.
    // That must stay below the 510 the flood test reaches: the whole run takes its replies only at
    // the end and would lose some that the split runs keep.
    for (int i = 0; i < 400; ++i) stream += parts[random() % parts.size()];

    TelnetState whole = Agreed();
    Bytes inPlace = stream;
    // Input and output are the same buffer. This works because the write position never gets ahead
    // of the read position, which a filter that only removes bytes can promise.
    inPlace.resize(TelnetReceive(whole, reinterpret_cast<const uint8_t*>(inPlace.data()), inPlace.size(),
                                 reinterpret_cast<uint8_t*>(inPlace.data())));
    const Bytes wholeReplies = Replies(whole);
    // Each LF in the parts follows a CR, so none may be left.
    EXPECT_EQ(Bytes::npos, inPlace.find('\n'));
    for (int trial = 0; trial < 50; ++trial) {
        TelnetState pieces = Agreed();
        Bytes replies;
        const Bytes data = InRandomPieces(
            [&](TelnetState& s, const Bytes& piece) {
                Bytes d = Receive(s, piece);
                // Replies are taken after each piece, as a real connection would do, and their
                // joined order must equal the single batch of the whole run.
                replies += Replies(s);
                return d;
            },
            pieces, stream, random);
        ASSERT_EQ(inPlace, data);
        ASSERT_EQ(wholeReplies, replies);
    }
}

TEST(TelnetFilter, OutputDoublesIacAndSendsBareCrAsCrNul) {
    struct Row {
        const char* what;
        bool binary;
        Bytes in;
        Bytes out;
    };
    // A CR at the end of the output goes out at once, and its NUL waits until the next byte proves
    // not to be LF. So "c\r\r" ends in CR NUL CR with no NUL after the last. The pending CR has to
    // survive between calls, which the split runs check.
    const std::vector<Row> rows = {
        {"0xFF doubled", true, Bytes("a") + char(255) + "b", Bytes("a") + IAC + IAC + "b"},
        {"binary: CR alone stays alone", true, "a\rb\r\n", "a\rb\r\n"},
        {"not binary: bare CR gets its NUL", false, "a\rb\r\nc\r\r", Bytes("a\r") + '\0' + "b\r\nc\r" + '\0' + "\r"},
        {"not binary: 0xFF still doubled", false, Bytes{char(255), '\r', char(255)},
         Bytes{IAC, IAC, '\r', '\0', IAC, IAC}},
    };
    std::mt19937 random(2217);
    for (const Row& r : rows) {
        // A state that was never started has binary off, which is what the CR NUL rows need.
        TelnetState whole = r.binary ? Agreed() : TelnetState{};
        EXPECT_EQ(r.out, Send(whole, r.in)) << r.what;
        for (int trial = 0; trial < 20; ++trial) {
            TelnetState pieces = r.binary ? Agreed() : TelnetState{};
            EXPECT_EQ(r.out, InRandomPieces(Send, pieces, r.in, random)) << r.what;
        }
    }
}

TEST(TelnetFilter, RepliesLeaveWholeAndAFloodLosesOnlyAnswers) {
    TelnetState s = Agreed();
    // Seven bytes are queued: DONT NAWS (3), the bell (1) and WONT TTYPE (3). Room for 5 yields 4,
    // as the last command would need 7, and it stays queued for the next call.
    Receive(s, Cmd(WILL, NAWS) + Bytes{IAC, AYT} + Cmd(DO, TTYPE));
    uint8_t out[8];
    ASSERT_EQ(0u, TelnetTakeReplies(s, out, 2));  // never half a command
    ASSERT_EQ(4u, TelnetTakeReplies(s, out, 5));  // IAC DONT NAWS, then the bell
    EXPECT_EQ(Bytes("\xff\xfe\x1f\a"), Bytes(reinterpret_cast<char*>(out), 4));
    EXPECT_EQ(Cmd(WONT, TTYPE), Replies(s));

    Bytes flood;
    // A refused option stays off, so each repeated offer earns another DONT, 3000 bytes in all.
    // The queue stops at 510, which is 170 whole commands, and the rest are dropped and counted
    // while all 1000 data bytes still come through.
    for (int i = 0; i < 1000; ++i) flood += Cmd(WILL, NAWS) + "k";
    EXPECT_EQ(Bytes(1000, 'k'), Receive(s, flood));
    EXPECT_EQ(510u, s.replyCount);
    EXPECT_GT(s.repliesDropped, 0u);
}
