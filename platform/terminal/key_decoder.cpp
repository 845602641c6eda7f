// Key sequences are matched against the front of the bytes received so
// far; each match is complete (a key, or a sequence to ignore), partial
// (wait for more or for the timeout), or broken (the ESC is a key itself).
#include "platform/terminal/key_decoder.h"

#include "platform/terminal/cp437.h"
#include "platform/terminal/keys.h"

namespace {

enum KeyId { F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12, Home, Up, PgUp, Left, Right, End, Down, PgDn,
             Ins, Del, BackTab, KeyIdCount };

// xterm's modifier parameter is 1 + these bits.
constexpr int ShiftBit = 1, AltBit = 2, CtrlBit = 4, MetaBit = 8;

struct ScanCodes {
    uint8_t plain, shift, ctrl, alt;
};

// The PC keyboard's scan codes for each key alone and with Shift, Ctrl, Alt.
// Shift leaves the code of a cursor key unchanged; the BIOS keeps Shift in
// its flags, which is why the key's shift state travels with it.
constexpr ScanCodes Scans[KeyIdCount] = {
    {59, 84, 94, 104}, {60, 85, 95, 105}, {61, 86, 96, 106}, {62, 87, 97, 107},   {63, 88, 98, 108},
    {64, 89, 99, 109}, {65, 90, 100, 110}, {66, 91, 101, 111}, {67, 92, 102, 112}, {68, 93, 103, 113},
    {133, 135, 137, 139}, {134, 136, 138, 140},
    {71, 71, 119, 151}, {72, 72, 141, 152}, {73, 73, 132, 153}, {75, 75, 115, 155}, {77, 77, 116, 157},
    {79, 79, 117, 159}, {80, 80, 145, 160}, {81, 81, 118, 161}, {82, 82, 146, 162}, {83, 83, 147, 163},
    {15, 15, 148, 165},
};

BiosKey ExtendedKey(int id, int mods) {
    const ScanCodes& s = Scans[id];
    BiosKey key;
    key.shift = mods & ShiftBit;
    if (mods & (AltBit | MetaBit))
        key.scan = s.alt;
    else if (mods & CtrlBit)
        key.scan = s.ctrl;
    else if (mods & ShiftBit)
        key.scan = s.shift;
    else
        key.scan = s.plain;
    return key;
}

struct AltScan {
    char ch;
    uint8_t scan;
    bool shift;
};

// Alt with a character key: the scan code of the key that types it.
constexpr AltScan AltScans[] = {
    {'q', 16, false}, {'w', 17, false}, {'e', 18, false}, {'r', 19, false}, {'t', 20, false},
    {'y', 21, false}, {'u', 22, false}, {'i', 23, false}, {'o', 24, false}, {'p', 25, false},
    {'a', 30, false}, {'s', 31, false}, {'d', 32, false}, {'f', 33, false}, {'g', 34, false},
    {'h', 35, false}, {'j', 36, false}, {'k', 37, false}, {'l', 38, false}, {'z', 44, false},
    {'x', 45, false}, {'c', 46, false}, {'v', 47, false}, {'b', 48, false}, {'n', 49, false},
    {'m', 50, false}, {'1', 120, false}, {'2', 121, false}, {'3', 122, false}, {'4', 123, false},
    {'5', 124, false}, {'6', 125, false}, {'7', 126, false}, {'8', 127, false}, {'9', 128, false},
    {'0', 129, false}, {'-', 130, false}, {'=', 131, false}, {'!', 120, true}, {'@', 121, true},
    {'#', 122, true}, {'$', 123, true}, {'%', 124, true}, {'^', 125, true}, {'&', 126, true},
    {'*', 127, true}, {'(', 128, true}, {')', 129, true}, {'_', 130, true}, {'+', 131, true},
    {'[', 26, false}, {']', 27, false}, {';', 39, false}, {'\'', 40, false}, {'`', 41, false},
    {'\\', 43, false}, {',', 51, false}, {'.', 52, false}, {'/', 53, false}, {'{', 26, true},
    {'}', 27, true}, {':', 39, true}, {'"', 40, true}, {'~', 41, true}, {'|', 43, true},
    {'<', 51, true}, {'>', 52, true}, {'?', 53, true}, {0x7f, 14, false}, {8, 14, false},
    {'\r', 28, false}, {'\t', 165, false},
};

bool AltKey(uint8_t ch, BiosKey& key) {
    bool upper = ch >= 'A' && ch <= 'Z';
    const uint8_t lower = upper ? uint8_t(ch + 32) : ch;
    for (const AltScan& a : AltScans)
        if (uint8_t(a.ch) == lower) {
            key = BiosKey{0, a.scan, upper || a.shift};
            return true;
        }
    return false;
}

BiosKey PlainKey(uint8_t ch) {
    // Backspace sends DEL on most terminals; the BIOS gives 8. Ctrl-@ (a NUL)
    // is 0 with scan code 3 on the PC, never a bare 0.
    if (ch == DelKey) return BiosKey{BackspaceKey, 0, false};
    if (ch == 0) return BiosKey{0, 3, false};
    return BiosKey{ch, 0, ch >= 'A' && ch <= 'Z'};
}

struct Match {
    enum Kind { Partial, Key, Ignore, Broken } kind = Broken;
    int consumed = 0;
    BiosKey key;
};

Match Partial() { return Match{Match::Partial, 0, {}}; }
Match Broken() { return Match{Match::Broken, 0, {}}; }
Match Ignore(int consumed) { return Match{Match::Ignore, consumed, {}}; }
Match KeyMatch(int consumed, BiosKey key) { return Match{Match::Key, consumed, key}; }

// Keys of "ESC [ number ~", as xterm, the Linux console, rxvt and screen
// number them. 25..34 are F13..F20, which the Linux console and rxvt send
// for Shift with F3..F10.
bool TildeKey(int number, int& id, int& mods) {
    switch (number) {
    case 1: case 7: id = Home; return true;
    case 2: id = Ins; return true;
    case 3: id = Del; return true;
    case 4: case 8: id = End; return true;
    case 5: id = PgUp; return true;
    case 6: id = PgDn; return true;
    case 11: case 12: case 13: case 14: case 15: id = F1 + number - 11; return true;
    case 17: case 18: case 19: case 20: case 21: id = F6 + number - 17; return true;
    case 23: id = F11; return true;
    case 24: id = F12; return true;
    case 25: case 26: id = F3 + number - 25; mods |= ShiftBit; return true;
    case 28: case 29: id = F5 + number - 28; mods |= ShiftBit; return true;
    case 31: case 32: case 33: case 34: id = F7 + number - 31; mods |= ShiftBit; return true;
    default: return false;
    }
}

bool LetterKey(uint8_t final, int& id) {
    switch (final) {
    case 'A': id = Up; return true;
    case 'B': id = Down; return true;
    case 'C': id = Right; return true;
    case 'D': id = Left; return true;
    case 'H': id = Home; return true;
    case 'F': id = End; return true;
    case 'P': id = F1; return true;
    case 'Q': id = F2; return true;
    case 'R': id = F3; return true;
    case 'S': id = F4; return true;
    default: return false;
    }
}

int ModifierBits(int parameter) { return parameter >= 2 && parameter <= 16 ? parameter - 1 : 0; }

// ESC [ ... : s[0] is ESC, s[1] is '['.
Match MatchCsi(const uint8_t* s, int n) {
    if (n < 3) return Partial();
    if (s[2] == '[') {  // the Linux console's F1..F5
        if (n < 4) return Partial();
        if (s[3] >= 'A' && s[3] <= 'E') return KeyMatch(4, ExtendedKey(F1 + s[3] - 'A', 0));
        return Ignore(4);
    }
    int i = 2;
    bool privateMarker = false;
    if (s[i] == '<' || s[i] == '=' || s[i] == '>' || s[i] == '?') {
        privateMarker = true;
        ++i;
    }
    int params[4] = {0, 0, 0, 0};
    int count = 0;
    bool digits = false;
    for (; i < n; ++i) {
        const uint8_t b = s[i];
        if (b >= '0' && b <= '9') {
            if (count < 4 && params[count] < 1000) params[count] = params[count] * 10 + (b - '0');
            digits = true;
        } else if (b == ';' || b == ':') {
            ++count;
            digits = false;
        } else {
            break;
        }
        if (i > 24) return Broken();
    }
    if (i == n) return Partial();
    if (digits || count > 0) ++count;
    const uint8_t final = s[i];
    const int consumed = i + 1;
    if (!((final >= 0x40 && final <= 0x7e) || final == '$')) return Broken();
    if (privateMarker) return Ignore(consumed);

    int id = -1;
    int mods = count >= 2 ? ModifierBits(params[1]) : 0;
    if (final == '~' || final == '$' || final == '^' || final == '@') {
        if (count < 1 || !TildeKey(params[0], id, mods)) return Ignore(consumed);
        // rxvt puts the modifier into the final byte instead.
        if (final == '$') mods |= ShiftBit;
        if (final == '^') mods |= CtrlBit;
        if (final == '@') mods |= CtrlBit | ShiftBit;
    } else if (final == 'Z') {
        id = BackTab;
        mods |= ShiftBit;
    } else if (final >= 'a' && final <= 'd') {  // rxvt's shifted cursor keys
        id = final == 'a' ? Up : final == 'b' ? Down : final == 'c' ? Right : Left;
        mods |= ShiftBit;
    } else if (!LetterKey(final, id)) {
        return Ignore(consumed);
    }
    return KeyMatch(consumed, ExtendedKey(id, mods));
}

// ESC O ... : the cursor and function keys in xterm's other form.
Match MatchSs3(const uint8_t* s, int n) {
    int i = 2;
    int mods = 0;
    while (i < n && s[i] >= '0' && s[i] <= '9') mods = ModifierBits(s[i++] - '0');
    if (i == n) return Partial();
    const uint8_t final = s[i];
    const int consumed = i + 1;
    if (final < 0x40 || final > 0x7e) return Broken();
    int id = -1;
    if (final == 'M') return KeyMatch(consumed, BiosKey{EnterKey, 0, false});  // keypad Enter
    if (final >= 'a' && final <= 'd') {  // rxvt's Ctrl cursor keys
        id = final == 'a' ? Up : final == 'b' ? Down : final == 'c' ? Right : Left;
        mods |= CtrlBit;
    } else if (!LetterKey(final, id)) {
        return Ignore(consumed);
    }
    return KeyMatch(consumed, ExtendedKey(id, mods));
}

Match MatchSequence(const uint8_t* s, int n) { return s[1] == '[' ? MatchCsi(s, n) : MatchSs3(s, n); }

BiosKey WithAlt(BiosKey key) {
    // The same key again with Alt: find which key and modifiers gave the code.
    for (int id = 0; id < KeyIdCount; ++id) {
        const ScanCodes& c = Scans[id];
        if (key.ascii == 0 && (key.scan == c.plain || key.scan == c.shift || key.scan == c.ctrl || key.scan == c.alt))
            return BiosKey{0, c.alt, key.shift};
    }
    return key;
}

int Utf8Length(uint8_t lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

Match MatchHighByte(const uint8_t* s, int n, bool timedOut) {
    const int length = Utf8Length(s[0]);
    bool valid = length > 0;
    for (int j = 1; valid && j < length; ++j) {
        if (j >= n) {
            if (!timedOut) return Partial();
            valid = false;
        } else if ((s[j] & 0xC0) != 0x80) {
            valid = false;
        }
    }
    if (valid) {
        char32_t code = s[0] & (0x7F >> length);
        for (int j = 1; j < length; ++j) code = (code << 6) | (s[j] & 0x3F);
        // The pictures of the control codes (a pasted bullet, arrow or note)
        // are text, never the control byte they stand for on the PC screen:
        // a bullet must not ring a bell, an arrow must not be an Esc.
        const int ch = UnicodeToCp437(code);
        if (ch < 0x20 || ch == 0x7f) return Ignore(length);
        return KeyMatch(length, BiosKey{uint8_t(ch), 0, false});
    }
    // Not UTF-8: a terminal that sets the eighth bit for Meta.
    BiosKey key;
    if (AltKey(uint8_t(s[0] & 0x7F), key)) return KeyMatch(1, key);
    return KeyMatch(1, BiosKey{s[0], 0, false});
}

Match MatchFront(const uint8_t* s, int n, bool timedOut) {
    if (s[0] >= 0x80) return MatchHighByte(s, n, timedOut);
    if (s[0] != 0x1b) return KeyMatch(1, PlainKey(s[0]));
    if (n == 1) return timedOut ? KeyMatch(1, BiosKey{EscKey, 0, false}) : Partial();
    BiosKey key;
    if (s[1] == '[' || s[1] == 'O') {
        const Match m = MatchSequence(s, n);
        if (m.kind == Match::Partial) {
            if (!timedOut) return m;
            // Alt-[ or Alt-Shift-O when nothing followed in time.
            if (n == 2 && AltKey(s[1], key)) return KeyMatch(2, key);
            return KeyMatch(1, BiosKey{EscKey, 0, false});
        }
        if (m.kind == Match::Broken) return KeyMatch(1, BiosKey{EscKey, 0, false});
        return m;
    }
    if (s[1] == 0x1b) {
        // ESC before a whole sequence: the key with Alt (Meta sends ESC).
        if (n == 2) return timedOut ? KeyMatch(1, BiosKey{EscKey, 0, false}) : Partial();
        if (s[2] == '[' || s[2] == 'O') {
            Match m = MatchSequence(s + 1, n - 1);
            if (m.kind == Match::Partial && !timedOut) return m;
            if (m.kind == Match::Key) return KeyMatch(m.consumed + 1, WithAlt(m.key));
            if (m.kind == Match::Ignore) return Ignore(m.consumed + 1);
        }
        return KeyMatch(1, BiosKey{EscKey, 0, false});
    }
    if (AltKey(s[1], key)) return KeyMatch(2, key);
    return KeyMatch(1, BiosKey{EscKey, 0, false});
}

void Push(KeyDecoder& d, const BiosKey& key) {
    if (d.count == int(d.queue.size())) return;  // full: the key is lost, as on a PC
    d.queue[(d.head + d.count) % d.queue.size()] = key;
    ++d.count;
}

void Resolve(KeyDecoder& d, bool timedOut) {
    while (d.partialSize > 0) {
        const Match m = MatchFront(d.partial.data(), d.partialSize, timedOut);
        if (m.kind == Match::Partial) break;
        if (m.kind == Match::Key) Push(d, m.key);
        const int used = m.consumed > 0 ? m.consumed : 1;
        for (int i = used; i < d.partialSize; ++i) d.partial[i - used] = d.partial[i];
        d.partialSize -= used;
    }
    if (d.partialSize == 0) d.deadline = -1;
}

}  // namespace

void KeyDecoderFeed(KeyDecoder& decoder, uint8_t byte, int64_t nowMillis) {
    if (decoder.partialSize == int(decoder.partial.size())) Resolve(decoder, true);
    decoder.partial[decoder.partialSize++] = byte;
    decoder.deadline = nowMillis + EscapeTimeoutMillis;
    Resolve(decoder, false);
}

void KeyDecoderExpire(KeyDecoder& decoder, int64_t nowMillis) {
    if (decoder.partialSize > 0 && nowMillis >= decoder.deadline) Resolve(decoder, true);
}

int64_t KeyDecoderDeadline(const KeyDecoder& decoder) { return decoder.partialSize > 0 ? decoder.deadline : -1; }

bool KeyDecoderTake(KeyDecoder& decoder, BiosKey& key) {
    if (decoder.count == 0) return false;
    key = decoder.queue[decoder.head];
    decoder.head = int((decoder.head + 1) % decoder.queue.size());
    --decoder.count;
    return true;
}

int KeyDecoderRoom(const KeyDecoder& decoder) { return int(decoder.queue.size()) - decoder.count; }

bool KeyDecoderByteReady(const KeyDecoder& decoder) { return decoder.pendingScan >= 0 || decoder.count > 0; }

uint8_t KeyDecoderReadByte(KeyDecoder& decoder) {
    if (decoder.pendingScan >= 0) {
        const uint8_t scan = uint8_t(decoder.pendingScan);
        decoder.pendingScan = -1;
        return scan;
    }
    BiosKey key;
    if (!KeyDecoderTake(decoder, key)) key = BiosKey{0, 0, false};  // a key with scan code 0 means nothing
    decoder.shift = key.shift;
    if (key.ascii != 0) return key.ascii;
    decoder.pendingScan = key.scan;
    return 0;
}

std::vector<BiosKey> DecodeKeys(std::string_view bytes) {
    KeyDecoder decoder;
    for (char c : bytes) KeyDecoderFeed(decoder, uint8_t(c), 0);
    KeyDecoderExpire(decoder, EscapeTimeoutMillis);
    std::vector<BiosKey> keys;
    BiosKey key;
    while (KeyDecoderTake(decoder, key)) keys.push_back(key);
    return keys;
}
