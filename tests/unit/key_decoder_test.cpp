// The key decoder against the bytes real terminals send (tmux send-keys,
// xterm, the Linux console, rxvt), each row naming its terminal and key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/input.h"
#include "console/local_keys.h"
#include "platform/terminal/key_decoder.h"

namespace {

// Feeds the decoder raw terminal bytes and compares the keys that come out with tables of expected
// BiosKey values. Most tables go through CheckRows, which decodes a row's bytes in one DecodeKeys
// call and compares both sides as text made by Describe. The timeout test instead drives a
// KeyDecoder by hand with made-up clock values: feed, expire, then take. The last test goes one
// layer up and puts a shared decoder behind ReadLocalKey, to check the code, the extended flag and
// the Shift state that the console sees.
BiosKey Ch(uint8_t c, bool shift = false) { return BiosKey{c, 0, shift}; }
BiosKey Scan(uint8_t s, bool shift = false) { return BiosKey{0, s, shift}; }

// Turns a key list into text, so that a failed comparison prints readable keys. A character prints
// as its number and a key without one as 0/scan, with S for Shift: Scan(72, true) gives "0/72S "
// and Ch(27) gives "27 ". The scan code of a key that has a character is not printed, so a
// difference there goes unnoticed by the tables.
std::string Describe(const std::vector<BiosKey>& keys) {
    std::string out;
    for (const BiosKey& k : keys)
        out += (k.ascii ? std::to_string(k.ascii) : "0/" + std::to_string(k.scan)) + (k.shift ? "S " : " ");
    return out;
}

struct Row {
    const char* key;
    // A std::string and not a C string, because the Ctrl-@ row holds a zero byte and has to give
    // its length.
    std::string bytes;
    std::vector<BiosKey> expected;
};

void CheckRows(const std::vector<Row>& rows) {
    for (const Row& r : rows) {
        const std::vector<BiosKey> got = DecodeKeys(r.bytes);
        // EXPECT and not ASSERT, so one wrong row does not hide the rows after it; the row's name
        // is printed with the failure.
        EXPECT_EQ(Describe(got), Describe(r.expected)) << r.key;
    }
}

}  // namespace

TEST(KeyDecoder, TmuxSendKeys) {
    // Some literals are split, as in "\x1b" "a", because a hex escape takes in every hex digit
    // that follows: "\x1ba" would be one escape, while "\x1bh" needs no split. In the sequences
    // with a modifier, the number less one is a set of bits, 1 for Shift, 2 for Alt and 4 for
    // Ctrl. So 1;6C is 5, Ctrl with Shift, and gives Ctrl-Right's 116 with Shift kept.
    CheckRows({
        {"F1", "\x1bOP", {Scan(59)}},
        {"F4", "\x1bOS", {Scan(62)}},
        {"F5", "\x1b[15~", {Scan(63)}},
        {"F10", "\x1b[21~", {Scan(68)}},
        {"F11", "\x1b[23~", {Scan(133)}},
        {"F12", "\x1b[24~", {Scan(134)}},
        {"M-a", "\x1b" "a", {Scan(30)}},
        {"M-h", "\x1bh", {Scan(35)}},
        {"M-H (Alt with Shift)", "\x1bH", {Scan(35, true)}},
        {"M-1", "\x1b" "1", {Scan(120)}},
        {"M-0", "\x1b" "0", {Scan(129)}},
        {"S-Up", "\x1b[1;2A", {Scan(72, true)}},
        {"S-Home", "\x1b[1;2H", {Scan(71, true)}},
        {"Up Down Right Left", "\x1b[A\x1b[B\x1b[C\x1b[D", {Scan(72), Scan(80), Scan(77), Scan(75)}},
        {"application cursor keys", "\x1bOA\x1bOD", {Scan(72), Scan(75)}},
        {"Home End", "\x1b[1~\x1b[4~", {Scan(71), Scan(79)}},
        {"PPage NPage", "\x1b[5~\x1b[6~", {Scan(73), Scan(81)}},
        {"IC DC", "\x1b[2~\x1b[3~", {Scan(82), Scan(83)}},
        {"BTab", "\x1b[Z", {Scan(15, true)}},
        {"C-F11", "\x1b[23;5~", {Scan(137)}},
        {"S-F1", "\x1b[1;2P", {Scan(84, true)}},
        {"S-F12", "\x1b[24;2~", {Scan(136, true)}},
        {"A-F12", "\x1b[24;3~", {Scan(140)}},
        {"C-F1", "\x1b[1;5P", {Scan(94)}},
        {"M-F5", "\x1b[15;3~", {Scan(108)}},
        {"M-Up", "\x1b[1;3A", {Scan(152)}},
        {"C-Up", "\x1b[1;5A", {Scan(141)}},
        {"C-S-Right: Ctrl wins, Shift is kept", "\x1b[1;6C", {Scan(116, true)}},
        {"S-PPage", "\x1b[5;2~", {Scan(73, true)}},
        {"C-Home", "\x1b[1;5H", {Scan(119)}},
        {"Escape", "\x1b", {Ch(27)}},
        {"Enter BSpace Tab", "\r\x7f\t", {Ch(13), Ch(8), Ch(9)}},
        {"Escape Escape", "\x1b\x1b", {Ch(27), Ch(27)}},
        {"Escape, then M-t in the same read", "\x1b\x1bt", {Ch(27), Scan(20)}},
    });
}

TEST(KeyDecoder, XtermLinuxConsoleAndRxvt) {
    // A second ESC is read by what follows it: before [A or OP it means Alt, while in the tmux
    // table ESC ESC t is Escape and then Alt-t. For 8-bit meta the high bit is taken off first: E8
    // becomes 68, the letter h, and so scan code 35.
    CheckRows({
        {"xterm Home End", "\x1b[H\x1b[F", {Scan(71), Scan(79)}},
        {"xterm Home End in application mode", "\x1bOH\x1bOF", {Scan(71), Scan(79)}},
        {"xterm old S-F1 form", "\x1bO2P", {Scan(84, true)}},
        {"xterm keypad Enter", "\x1bOM", {Ch(13)}},
        {"Linux console F1 F5", "\x1b[[A\x1b[[E", {Scan(59), Scan(63)}},
        {"Linux console S-F3 (F13)", "\x1b[25~", {Scan(86, true)}},
        {"Linux console S-F10 (F20)", "\x1b[34~", {Scan(93, true)}},
        {"rxvt F1", "\x1b[11~", {Scan(59)}},
        {"rxvt Home End", "\x1b[7~\x1b[8~", {Scan(71), Scan(79)}},
        {"rxvt S-Up", "\x1b[a", {Scan(72, true)}},
        {"rxvt C-Left", "\x1bOd", {Scan(115)}},
        {"rxvt S-Ins", "\x1b[2$", {Scan(82, true)}},
        {"rxvt C-F1", "\x1b[11^", {Scan(94)}},
        {"Meta sending ESC before a sequence: Alt-Up", "\x1b\x1b[A", {Scan(152)}},
        {"Meta sending ESC before F1: Alt-F1", "\x1b\x1bOP", {Scan(104)}},
        {"8-bit meta Alt-h", "\xe8", {Scan(35)}},
        {"8-bit meta Alt-5", "\xb5", {Scan(124)}},
        {"8-bit meta Alt-C", "\xc3", {Scan(46, true)}},
    });
}

TEST(KeyDecoder, TextControlsAndOddInput) {
    // How a sequence breaks off decides what becomes of it. A complete but unknown one vanishes up
    // to its final byte, so the y after it survives. One cut short comes out as the characters
    // typed, except that ESC [ with nothing after it counts as Alt-[.
    CheckRows({
        {"letters keep their case and Shift", "aZ", {Ch('a'), Ch('Z', true)}},
        {"control keys pass", "\x03\x13\x11", {Ch(3), Ch(19), Ch(17)}},
        {"Ctrl-@ is 0 with scan code 3, never a bare 0", std::string("\0", 1), {Scan(3)}},
        {"UTF-8 text becomes CP437", "\xc3\xa4\xe2\x94\x80", {Ch(0x84), Ch(0xC4)}},
        {"a character CP437 lacks is dropped", "\xe2\x82\xac" "x", {Ch('x')}},
        // Pasted text: the pictures of BEL, Esc, CR, BS and DEL are dropped;
        // the glyphs beside them are kept.
        {"control-code pictures are dropped", "a\xe2\x80\xa2" "b\xe2\x86\x90" "c\xe2\x99\xaa" "d\xe2\x97\x98" "e\xe2\x8c\x82" "f",
         {Ch('a'), Ch('b'), Ch('c'), Ch('d'), Ch('e'), Ch('f')}},
        {"smiley and triangle pictures too, CP437 above 127 kept", "\xe2\x98\xba\xe2\x96\xba\xe2\x96\x91",
         {Ch(0xB0)}},
        {"focus and mouse reports are swallowed", "\x1b[I\x1b[<0;3;4Mx", {Ch('x')}},
        {"an unknown sequence is swallowed", "\x1b[99~\x1b[1;5Xy", {Ch('y')}},
        {"ESC then a control byte", "\x1b\x01", {Ch(27), Ch(1)}},
        {"ESC [ alone is Alt-[", "\x1b[", {Scan(26)}},
        {"an unfinished sequence is typed out", "\x1b[1;", {Ch(27), Ch('['), Ch('1'), Ch(';')}},
        {"Alt-Backspace", "\x1b\x7f", {Scan(14)}},
    });
}

// Alt with every character key, by the PC keyboard's rows: a key's scan
// code is its place on the keyboard; the shifted character of a key gives
// the same code with Shift. The top row's Alt codes are 120 and on.
TEST(KeyDecoder, AltWithEveryCharacterKeyGivesThatKeysScanCode) {
    struct KeyRow {
        const char* plain;
        const char* shifted;
        // Scan code of the row's first key; the others count up from it, so the order of the
        // characters in both strings matters.
        uint8_t firstScan;
    };
    const KeyRow rows[] = {
        {"1234567890-=", "!@#$%^&*()_+", 120},
        {"qwertyuiop[]", "QWERTYUIOP{}", 16},
        {"asdfghjkl;'`", "ASDFGHJKL:\"~", 30},
        {"\\zxcvbnm,./", "|ZXCVBNM<>?", 43},
    };
    int checked = 0;
    for (const KeyRow& row : rows) {
        // The loop below indexes both strings by the length of the plain one, so a shorter shifted
        // string would be read past its end.
        ASSERT_EQ(std::string(row.plain).size(), std::string(row.shifted).size());
        for (std::size_t i = 0; row.plain[i] != 0; ++i) {
            // For example, e is at index 2 of the row that starts at 16, which gives 18.
            const uint8_t scan = uint8_t(row.firstScan + i);
            const std::string plain{'\x1b', row.plain[i]}, shifted{'\x1b', row.shifted[i]};
            EXPECT_EQ(Describe(DecodeKeys(plain)), Describe({Scan(scan)})) << "Alt-" << row.plain[i];
            EXPECT_EQ(Describe(DecodeKeys(shifted)), Describe({Scan(scan, true)})) << "Alt-" << row.shifted[i];
            // A terminal that sets the eighth bit for Meta: the same key.
            EXPECT_EQ(Describe(DecodeKeys(std::string(1, char(row.plain[i] | 0x80)))), Describe({Scan(scan)}))
                << "8-bit meta Alt-" << row.plain[i];
            // Counts the plain and the shifted character; the 8-bit form is a second spelling of
            // the plain one and is not counted. The rows hold 12, 12, 12 and 11 keys, so 47 keys
            // make 94.
            checked += 2;
        }
    }
    EXPECT_EQ(checked, 94) << "every printable character but space has its key";
    CheckRows({
        {"Alt-Enter", "\x1b\r", {Scan(28)}},
        {"Alt-Tab", "\x1b\t", {Scan(165)}},
        {"Alt-Backspace as BS", "\x1b\x08", {Scan(14)}},
    });
}

// Only the lead bytes of UTF-8 start a sequence: C2..DF two bytes, E0..EF
// three, F0..F4 four. Any other high byte is a Meta key on its own, even
// when continuation bytes follow it.
TEST(KeyDecoder, Utf8SequencesByTheirLeadByte) {
    // A high byte that starts no sequence loses its top bit, and the result decides. F5 becomes
    // 75, the letter u, so Alt-u; A4 becomes 24, the dollar sign, so Alt with Shift and 4. But 94
    // and 80 would become control codes, and these come through unchanged as characters.
    CheckRows({
        {"two bytes: a-umlaut", "\xc3\xa4", {Ch(0x84)}},
        {"three bytes: box line", "\xe2\x94\x80", {Ch(0xC4)}},
        {"four bytes, not in CP437: dropped whole", "\xf0\x9f\x98\x80" "x", {Ch('x')}},
        {"four bytes before a three-byte one", "\xf0\x9f\x98\x80\xe2\x94\x80", {Ch(0xC4)}},
        {"F5 is no lead byte: Meta-u, then two more", "\xf5\x94\x80", {Scan(22), Ch(0x94), Ch(0x80)}},
        {"a continuation byte first: Meta-5 and the rest alone", "\xb5\x94\x80", {Scan(124), Ch(0x94), Ch(0x80)}},
        {"C1 is no lead byte (an overlong form)", "\xc1\xa4", {Scan(30, true), Scan(123, true)}},
        {"a cut sequence: the lead as Meta, then the next key", "\xe2\x94" "a", {Scan(48), Ch(0x94), Ch('a')}},
    });
}

TEST(KeyDecoder, BareEscWaitsForItsTimeout) {
    KeyDecoder d;
    BiosKey key;
    // The time is an argument in milliseconds, so the test moves the clock itself and never
    // sleeps.
    KeyDecoderFeed(d, 27, 1000);
    EXPECT_FALSE(KeyDecoderTake(d, key)) << "ESC alone may still be a sequence";
    EXPECT_EQ(KeyDecoderDeadline(d), 1000 + EscapeTimeoutMillis);
    // One millisecond early must release nothing; the deadline itself, two lines down, must.
    KeyDecoderExpire(d, 1000 + EscapeTimeoutMillis - 1);
    EXPECT_FALSE(KeyDecoderTake(d, key));
    KeyDecoderExpire(d, 1000 + EscapeTimeoutMillis);
    ASSERT_TRUE(KeyDecoderTake(d, key));
    EXPECT_EQ(key, Ch(27));
    // With no ESC pending there is no deadline, which is reported as -1.
    EXPECT_EQ(KeyDecoderDeadline(d), -1);

    // A sequence arriving in pieces within the timeout is still one key.
    KeyDecoderFeed(d, 27, 2000);
    KeyDecoderFeed(d, '[', 2010);
    KeyDecoderFeed(d, '1', 2020);
    // An expiry check between two pieces must not break up the sequence. The final ~ then
    // completes the key with no further expiry.
    KeyDecoderExpire(d, 2030);
    KeyDecoderFeed(d, '~', 2030);
    ASSERT_TRUE(KeyDecoderTake(d, key));
    EXPECT_EQ(key, Scan(71));
    EXPECT_FALSE(KeyDecoderTake(d, key));
}

namespace {

// The console's ReadLocalKey reading from a decoder fed with test bytes.
KeyDecoder fedDecoder;
// The lambdas capture nothing, so the decoder they read has to be a namespace-scope object, which
// the test refills for each row.
const LocalKeySource FedKeys{[] { return KeyDecoderByteReady(fedDecoder); },
                             [] { return KeyDecoderReadByte(fedDecoder); }, [] { return -1; }, [] { return -1; }};

}  // namespace

TEST(KeyDecoder, KeysReachReadLocalKeyAsTheConsolesCodes) {
    // A scan code below 128 comes back with 128 added: F1 is 59 and gives 187. The higher ones in
    // these rows come back with 6 added: F12's 134 gives 140, and Ctrl-F11's 137 gives 143. That
    // is also Shift-Tab's 15 plus 128, so only the Shift state tells those two apart.
    const struct {
        const char* key;
        std::string bytes;
        uint8_t code;
        bool extended = false, shift = false;
    } rows[] = {
        {.key = "F1 (xterm and tmux)", .bytes = "\x1bOP", .code = 187, .extended = true},
        {.key = "Alt-H (ESC h)", .bytes = "\x1bh", .code = 163, .extended = true},
        {.key = "Alt-H (8-bit meta)", .bytes = "\xe8", .code = 163, .extended = true},
        {.key = "Shift-Up", .bytes = "\x1b[1;2A", .code = 200, .extended = true, .shift = true},
        {.key = "Up without Shift", .bytes = "\x1b[A", .code = 200, .extended = true},
        {.key = "Ctrl-F11, the same as Shift-Tab", .bytes = "\x1b[23;5~", .code = 143, .extended = true},
        {.key = "Shift-Tab", .bytes = "\x1b[Z", .code = 143, .extended = true, .shift = true},
        {.key = "Home (tmux)", .bytes = "\x1b[1~", .code = 199, .extended = true},
        {.key = "Home (xterm)", .bytes = "\x1b[H", .code = 199, .extended = true},
        {.key = "Home (xterm, application mode)", .bytes = "\x1bOH", .code = 199, .extended = true},
        {.key = "Shift-Del", .bytes = "\x1b[3;2~", .code = 211, .extended = true, .shift = true},
        {.key = "F12", .bytes = "\x1b[24~", .code = 140, .extended = true},
        {.key = "bare Esc", .bytes = "\x1b", .code = 27},
        {.key = "Backspace", .bytes = "\x7f", .code = 8},
    };
    OverrideLocalKeys(&FedKeys);
    for (const auto& r : rows) {
        // A new decoder for each row, so no Shift state or leftover byte of the row before can
        // make this one pass or fail.
        fedDecoder = KeyDecoder{};
        // The cast keeps bytes such as E8 from turning negative where char is signed.
        for (char c : r.bytes) KeyDecoderFeed(fedDecoder, uint8_t(c), 0);
        // The bytes were fed at time 0, so this is exactly the deadline of a bare Esc, which would
        // otherwise still be waiting.
        KeyDecoderExpire(fedDecoder, EscapeTimeoutMillis);
        ASSERT_TRUE(KeyDecoderByteReady(fedDecoder)) << r.key;
        EXPECT_EQ(ReadLocalKey(), r.code) << r.key;
        EXPECT_EQ(Input.ExtendedKey, r.extended) << r.key;
        // The code returned does not carry Shift; it is read from the decoder after the key has
        // been taken.
        EXPECT_EQ(fedDecoder.shift, r.shift) << r.key;
        EXPECT_FALSE(KeyDecoderByteReady(fedDecoder)) << r.key << ": one key, nothing left over";
    }
    OverrideLocalKeys(nullptr);
}
