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

// The caller's line as the console reads and writes it.
struct LineCharsetState {
    DecodedKeys decoded;
    std::string encoded;  // reused: no allocation per text once warm
    int64_t framesWatchedUntil = 0;  // monotonic milliseconds; 0: not watched
};
LineCharsetState line;

bool FramesWatched() {
    if (line.framesWatchedUntil == 0) return false;
    if (MonotonicMillis() < line.framesWatchedUntil) return true;
    line.framesWatchedUntil = 0;
    return false;
}

bool HoldingHeaderStart() { return line.decoded.frames.heldCount > 0; }

bool HeldStartGivenUp() {
    return HoldingHeaderStart() && MonotonicMillis() - line.decoded.heldSince >= HeldStartMillis;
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
    line.decoded.next = 0;
    uint8_t* keys = line.decoded.keys.data();
    std::size_t got = ComGetBlock(ComPort, keys, BlockBytes);
    line.decoded.error = ComError;
    if (FramesWatched() || HoldingHeaderStart()) {
        const bool grew = got > 0;
        const ZmodemFrameScan scan = DropZmodemHeaders(line.decoded.frames, keys, got, keys, !grew && HeldStartGivenUp());
        if (scan.sessionEnd) AnswerSessionEnd();
        if (grew && HoldingHeaderStart()) line.decoded.heldSince = MonotonicMillis();
        got = scan.kept;
    }
    line.decoded.count = CallerSpeaksUtf8() ? DecodeUtf8ToCp437(line.decoded.decoder, keys, got, keys) : got;
}

bool ByteCodePath() { return !CallerSpeaksUtf8() && !FramesWatched() && !HoldingHeaderStart(); }

}  // namespace

bool CallerSpeaksUtf8() { return Session.Charset == CallerCharset::Utf8; }

std::string_view Utf8ForCaller(std::string_view text, std::string_view end) {
    line.encoded.clear();
    EncodeCp437AsUtf8(text, line.encoded);
    EncodeCp437AsUtf8(end, line.encoded);
    return line.encoded;
}

bool RemoteByteReady() {
    if (line.decoded.next < line.decoded.count) return true;
    if (ByteCodePath()) return ComCharReady(ComPort);
    // A block may decode to nothing (half a character, a header, or none
    // it has): try while the line still holds bytes.
    while (line.decoded.next == line.decoded.count && (ComCharReady(ComPort) || HeldStartGivenUp())) DecodeBlock();
    return line.decoded.next < line.decoded.count;
}

uint8_t RemoteByte() {
    if (line.decoded.next == line.decoded.count && ByteCodePath()) return ComGetChar(ComPort);
    if (!RemoteByteReady()) return 0;
    ComError = line.decoded.error;
    line.decoded.error = 0;
    return line.decoded.keys[line.decoded.next++];
}

void ForgetRemoteBytes() {
    line.decoded = DecodedKeys{};
    ComFlushIn(ComPort);
}

void ResetCallerCharset() { line = LineCharsetState{}; }

void WatchForZmodemHeaders(int millis) { line.framesWatchedUntil = MonotonicMillis() + millis; }

int RemoteHoldMillis() {
    if (!HoldingHeaderStart()) return -1;
    const int64_t left = HeldStartMillis - (MonotonicMillis() - line.decoded.heldSince);
    return int(left > 0 ? left : 0);
}
