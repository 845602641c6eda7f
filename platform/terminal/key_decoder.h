// Turns the bytes a terminal sends for keys into the keys a PC BIOS
// reports: a character, or character 0 with the key's scan code. Covers
// the sequences of xterm, the Linux console, rxvt and tmux/screen, with
// xterm's modifier parameter for Shift, Alt and Ctrl, ESC-prefixed and
// 8-bit-meta Alt keys, and UTF-8 text (as its CP437 character; the
// pictures of the control codes are dropped, never turned into controls).
//
// A lone ESC may be the Esc key or the start of a sequence; it waits
// EscapeTimeoutMillis for more bytes before it counts as Esc. Time comes
// from the caller, so tests drive it.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

struct BiosKey {
    uint8_t ascii = 0;  // 0 for a key that has only a scan code
    uint8_t scan = 0;   // meaningful when ascii is 0
    bool shift = false;
    bool operator==(const BiosKey&) const = default;
};

inline constexpr int EscapeTimeoutMillis = 40;

struct KeyDecoder {
    std::array<uint8_t, 32> partial{};  // bytes of a sequence not complete yet
    int partialSize = 0;
    int64_t deadline = -1;
    std::array<BiosKey, 256> queue{};
    int head = 0;
    int count = 0;
    int pendingScan = -1;  // second byte of a two-byte key not read yet
    bool shift = false;    // Shift with the key whose first byte was read last
};

void KeyDecoderFeed(KeyDecoder& decoder, uint8_t byte, int64_t nowMillis);
// A partial sequence whose time is up becomes keys (a bare ESC is Esc).
void KeyDecoderExpire(KeyDecoder& decoder, int64_t nowMillis);
// When the partial sequence times out; -1 when there is none.
int64_t KeyDecoderDeadline(const KeyDecoder& decoder);
bool KeyDecoderTake(KeyDecoder& decoder, BiosKey& key);
int KeyDecoderRoom(const KeyDecoder& decoder);  // keys the queue can still take

// The keys as the BIOS hands them out, a byte at a time: the character, or
// 0 and then the scan code. decoder.shift belongs to the key being read.
bool KeyDecoderByteReady(const KeyDecoder& decoder);
uint8_t KeyDecoderReadByte(KeyDecoder& decoder);  // only when a byte is ready

// All keys in bytes sent at once, the trailing timeout included.
std::vector<BiosKey> DecodeKeys(std::string_view bytes);
