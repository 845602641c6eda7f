#include "console/caller_charset.h"

#include <array>
#include <string>

#include "console/utf8_codec.h"
#include "console/zmodem_frames.h"
#include "platform/process/clock.h"
#include "platform/serial/serial_port.h"
#include "session/session_state.h"

namespace {

// Read from the line: room for the start of a header held back as well.
constexpr std::size_t BlockBytes = 512 - ZmodemHeaderLimit;
// An unfinished header start ('*', "**" a caller may type) that nothing
// follows for this long is the caller's text after all: slower than any
// receiver's bytes, even at 50 bps, and soon enough for an echo.
constexpr int HeldStartMillis = 250;

struct DecodedKeys {
    Utf8Decoder decoder;
    ZmodemFrameFilter frames;
    int64_t heldSince = 0;  // when the held start last grew
    std::array<uint8_t, 512> keys{};
    std::size_t next = 0;
    std::size_t count = 0;
    uint16_t error = 0;  // the receive error of the block the keys came from
};

DecodedKeys decoded;
std::string encoded;  // reused: no allocation per text once warm
int64_t framesWatchedUntil = 0;  // monotonic milliseconds; 0: not watched

bool FramesWatched() {
    if (framesWatchedUntil == 0) return false;
    if (MonotonicMillis() < framesWatchedUntil) return true;
    framesWatchedUntil = 0;
    return false;
}

bool HoldingHeaderStart() { return decoded.frames.heldCount > 0; }

bool HeldStartGivenUp() {
    return HoldingHeaderStart() && MonotonicMillis() - decoded.heldSince >= HeldStartMillis;
}

// A receiver that sends its ZFIN again has missed the sender's "OO"
// (sz's exit can flush it from a pty before it is read): the door says it
// for sz, which ends the receiver's session.
void AnswerSessionEnd() {
    constexpr std::size_t size = sizeof ZmodemOverAndOut - 1;
    if (ComTransFree(ComPort) < size) return;
    ComPutBlock(ComPort, reinterpret_cast<const uint8_t*>(ZmodemOverAndOut), size);
    ComPushOut(ComPort);
}

void DecodeBlock() {
    decoded.next = 0;
    uint8_t* keys = decoded.keys.data();
    std::size_t got = ComGetBlock(ComPort, keys, BlockBytes);
    decoded.error = ComError;
    if (FramesWatched() || HoldingHeaderStart()) {
        const bool grew = got > 0;
        const ZmodemFrameScan scan = DropZmodemHeaders(decoded.frames, keys, got, keys, !grew && HeldStartGivenUp());
        if (scan.sessionEnd) AnswerSessionEnd();
        if (grew && HoldingHeaderStart()) decoded.heldSince = MonotonicMillis();
        got = scan.kept;
    }
    decoded.count = CallerSpeaksUtf8() ? DecodeUtf8ToCp437(decoded.decoder, keys, got, keys) : got;
}

bool ByteCodePath() { return !CallerSpeaksUtf8() && !FramesWatched() && !HoldingHeaderStart(); }

}  // namespace

bool CallerSpeaksUtf8() { return Session.Charset == CallerCharset::Utf8; }

std::string_view Utf8ForCaller(std::string_view text, std::string_view end) {
    encoded.clear();
    EncodeCp437AsUtf8(text, encoded);
    EncodeCp437AsUtf8(end, encoded);
    return encoded;
}

bool RemoteByteReady() {
    if (decoded.next < decoded.count) return true;
    if (ByteCodePath()) return ComCharReady(ComPort);
    // A block may decode to nothing (half a character, a header, or none
    // it has): try while the line still holds bytes.
    while (decoded.next == decoded.count && (ComCharReady(ComPort) || HeldStartGivenUp())) DecodeBlock();
    return decoded.next < decoded.count;
}

uint8_t RemoteByte() {
    if (decoded.next == decoded.count && ByteCodePath()) return ComGetChar(ComPort);
    if (!RemoteByteReady()) return 0;
    ComError = decoded.error;
    decoded.error = 0;
    return decoded.keys[decoded.next++];
}

void ForgetRemoteBytes() {
    decoded = DecodedKeys{};
    ComFlushIn(ComPort);
}

void WatchForZmodemHeaders(int millis) { framesWatchedUntil = MonotonicMillis() + millis; }

int RemoteHoldMillis() {
    if (!HoldingHeaderStart()) return -1;
    const int64_t left = HeldStartMillis - (MonotonicMillis() - decoded.heldSince);
    return int(left > 0 ? left : 0);
}
