// The caller on a socket, through the real line: the serial driver on an
// inherited descriptor (fd:N, or telnet:fd:N), its receive buffer of a
// fuzzed size, and the console's character set (CP437 or UTF-8).
//
// - The caller's bytes arrive in pieces that end anywhere, each taken
//   after a wait as the door takes keys: the keys are those of the same
//   bytes filtered and decoded in one block, wherever a read ended and
//   however small the driver's buffer.
// - Text the door sends, queued in pieces as room allows, reaches the
//   caller as the one-block encoding of the whole text: UTF-8 for a UTF-8
//   caller, telnet-escaped on a telnet line (a receiver folds CR LF, and in
//   binary CR NUL, into CR), and the door's telnet replies go ahead of it.
// - Nothing is left open.
#include <dirent.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "console/caller_charset.h"
#include "console/utf8_codec.h"
#include "platform/process/wait.h"
#include "platform/serial/serial_port.h"
#include "platform/serial/serial_transfer.h"
#include "platform/serial/telnet_filter.h"
#include "session/session_state.h"
#include "tests/fuzz/support/fuzz_check.h"
#include "tests/fuzz/support/fuzz_input.h"
#include "tests/fuzz/support/leftovers.h"
#include "tests/fuzz/support/read_splits.h"
#include "tests/fuzz/support/telnet_folding.h"

namespace {

using Bytes = std::string;

uint8_t* Out(Bytes& b) { return reinterpret_cast<uint8_t*>(b.data()); }
const uint8_t* In(const Bytes& b) { return reinterpret_cast<const uint8_t*>(b.data()); }

int Unread(int fd) {
    int pending = 0;
    return ioctl(fd, FIONREAD, &pending) == 0 ? pending : 0;
}

// Everything the caller's end can read now.
Bytes ReadAvailable(int fd) {
    Bytes got;
    char buffer[4096];
    for (;;) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0) break;
        got.append(buffer, std::size_t(n));
    }
    return got;
}

// The door's side of a wait with nothing else to do: the line looked at.
void WaitOnLine() {
    WaitSet set;
    ComWatch(ComPort, set, false);
    set.timeoutMillis = 0;
    Wait(set);
}

Bytes Decoded(const Bytes& bytes) {
    Utf8Decoder decoder;
    Bytes out(bytes.size(), '\0');
    out.resize(DecodeUtf8ToCp437(decoder, In(bytes), bytes.size(), Out(out)));
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const uint32_t seed = in.Long();
    const bool telnet = in.Flag();
    const bool utf8 = in.Flag();
    const std::size_t receiveSize = std::size_t(in.Pick(1, 600));
    const Bytes text = in.Text(255) + in.Text(255);
    const Bytes wire = in.Rest().substr(0, 16384);
    const int descriptorsBefore = OpenDescriptors();

    int pair[2];
    FUZZ_CHECK(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0);
    const int caller = pair[0], door = pair[1];
    setenv("TOLLNOTE_COM1", ((telnet ? "telnet:fd:" : "fd:") + std::to_string(door)).c_str(), 1);
    Session = SessionState{};
    // The last input's wait reported on descriptor numbers this one reuses.
    ResetWait();
    Session.Charset = utf8 ? CallerCharset::Utf8 : CallerCharset::Cp437;
    ComPort = ComOpenKeep(0, receiveSize, 5000);
    FUZZ_CHECK_MSG(ComPort != nullptr, ComOpenFailureText());
    ForgetRemoteBytes();

    // What the keys must be: the bytes filtered and decoded in one block.
    TelnetState shadow;
    TelnetStart(shadow);
    Bytes expected = wire;
    if (telnet) expected.resize(TelnetReceive(shadow, In(wire), wire.size(), Out(expected)));
    if (utf8) expected = Decoded(expected);

    Bytes keys;
    ReadSplits splits(seed, 300);
    for (std::size_t at = 0; at < wire.size();) {
        const std::size_t take = std::min(splits.Next(), wire.size() - at);
        FUZZ_CHECK(send(caller, wire.data() + at, take, MSG_DONTWAIT) == ssize_t(take));
        at += take;
        for (int spin = 0; spin < 100000; ++spin) {
            WaitOnLine();
            while (RemoteByteReady()) keys += char(RemoteByte());
            if (Unread(door) == 0) break;
        }
        FUZZ_CHECK(Unread(door) == 0);
    }
    FUZZ_CHECK_MSG(keys == expected, "keys \"" + Escaped(keys) + "\", expected \"" + Escaped(expected) + "\"");

    // The replies to what the caller sent go out first, on their own.
    if (telnet) {
        (void)ComTransFree(ComPort);
        for (int spin = 0; spin < 1000 && !ComTxEmpty(ComPort); ++spin) {
            ComPushOut(ComPort);
            (void)ReadAvailable(caller);
        }
        FUZZ_CHECK(ComTxEmpty(ComPort));
        (void)ReadAvailable(caller);
    }

    // The text, queued in pieces as room allows, as the console writes.
    const std::string_view sent = utf8 ? Utf8ForCaller(text) : std::string_view(text);
    const Bytes unit(sent);
    Bytes received;
    ReadSplits pieces(seed ^ 0x9E3779B9u, 64);
    for (std::size_t at = 0; at < unit.size();) {
        std::size_t take = std::min(std::max<std::size_t>(pieces.Next(), 1), unit.size() - at);
        take = std::min(take, ComTransFree(ComPort));
        if (take > 0) ComPutBlock(ComPort, In(unit) + at, take);
        at += take;
        ComPushOut(ComPort);
        received += ReadAvailable(caller);
    }
    for (int spin = 0; spin < 1000 && !ComTxEmpty(ComPort); ++spin) {
        ComPushOut(ComPort);
        received += ReadAvailable(caller);
    }
    FUZZ_CHECK(ComTxEmpty(ComPort));
    received += ReadAvailable(caller);
    if (telnet) {
        TelnetState client;  // a client that asks for nothing
        Bytes got(received.size(), '\0');
        got.resize(TelnetReceive(client, In(received), received.size(), Out(got)));
        const Bytes want = Folded(unit, TelnetOptionOn(shadow, TelnetOption::Binary, true));
        FUZZ_CHECK_MSG(got == want, "the caller got \"" + Escaped(got) + "\", not \"" + Escaped(want) + "\"");
    } else {
        FUZZ_CHECK_MSG(received == unit, "the caller got \"" + Escaped(received) + "\", not \"" + Escaped(unit) + "\"");
    }

    ComClose(ComPort);
    FUZZ_CHECK(ComPort == nullptr);
    close(caller);
    close(door);
    FUZZ_CHECK(OpenDescriptors() == descriptorsBefore);
    return 0;
}
