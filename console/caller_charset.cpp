#include "console/caller_charset.h"

#include <array>
#include <string>

#include "console/utf8_codec.h"
#include "platform/serial/serial_port.h"
#include "session/session_state.h"

namespace {

struct DecodedKeys {
    Utf8Decoder decoder;
    std::array<uint8_t, 512> keys{};
    std::size_t next = 0;
    std::size_t count = 0;
    uint16_t error = 0;  // the receive error of the block the keys came from
};

DecodedKeys decoded;
std::string encoded;  // reused: no allocation per text once warm

void DecodeBlock() {
    decoded.next = 0;
    const std::size_t got = ComGetBlock(ComPort, decoded.keys.data(), decoded.keys.size());
    decoded.error = ComError;
    decoded.count = DecodeUtf8ToCp437(decoded.decoder, decoded.keys.data(), got, decoded.keys.data());
}

}  // namespace

bool CallerSpeaksUtf8() { return Session.Charset == CallerCharset::Utf8; }

std::string_view Utf8ForCaller(std::string_view text, std::string_view end) {
    encoded.clear();
    EncodeCp437AsUtf8(text, encoded);
    EncodeCp437AsUtf8(end, encoded);
    return encoded;
}

bool RemoteByteReady() {
    if (!CallerSpeaksUtf8()) return ComCharReady(ComPort);
    // A block may decode to nothing (half a character, or none it has):
    // try while the line still holds bytes.
    while (decoded.next == decoded.count && ComCharReady(ComPort)) DecodeBlock();
    return decoded.next < decoded.count;
}

uint8_t RemoteByte() {
    if (!CallerSpeaksUtf8()) return ComGetChar(ComPort);
    if (!RemoteByteReady()) return 0;
    ComError = decoded.error;
    decoded.error = 0;
    return decoded.keys[decoded.next++];
}

void ForgetRemoteBytes() {
    decoded = DecodedKeys{};
    ComFlushIn(ComPort);
}
