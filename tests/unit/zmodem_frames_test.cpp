// The receiver's late Zmodem headers taken out of the caller's input:
// whole headers only, split anywhere between reads; the caller's own
// asterisks, "rz" and Ctrl-X pass.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "console/zmodem_frames.h"

namespace {

// Two pads, Ctrl-X, "B", 14 hex digits, then CR and a line feed with its top bit set. The literal
// is split after \x18 because "B08..." would otherwise be read as more digits of the escape.
const std::string Zfin = "**\x18" "B0800000000022d\r\x8a";       // lrzsz's end of session
const std::string Zrinit = "**\x18" "B0100000023be50\r\x8a\x11";  // ready to receive, with its XON
// The zero bytes come from a counted string, since a literal would end at the first of them.
const std::string BinaryZfin = std::string("*\x18" "A") + "\x08" + std::string(4, '\0') + "\x12\x34";
// Ctrl-X and the byte after it stand for one byte, so the header is longer on the line than its
// content: 11 bytes here after the "C" for a type, four data bytes and four check bytes.
const std::string BinaryEscaped = std::string("*\x18" "C") + "\x03" + "\x18\x58" + std::string(3, '\0') + "\x18l\x01\x02\x03";

struct Result {
    std::string kept;
    int headers = 0;
    bool sessionEnd = false;
};

// Feeds the pieces one read at a time; `flushLast`: nothing more comes.
Result Feed(const std::vector<std::string>& pieces, bool flushLast = false) {
    // One filter serves all the pieces, as it holds back the beginning of a possible header until
    // a later read settles it.
    ZmodemFrameFilter filter;
    Result r;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        // Bytes held from earlier reads can come out with this one, so the output may be longer
        // than the input: "5 *" and then " 3" gives "* 3" from a read of two bytes.
        std::vector<uint8_t> out(pieces[i].size() + ZmodemHeaderLimit);
        const ZmodemFrameScan scan =
            DropZmodemHeaders(filter, reinterpret_cast<const uint8_t*>(pieces[i].data()), pieces[i].size(), out.data(),
                              flushLast && i + 1 == pieces.size());
        r.kept.append(reinterpret_cast<const char*>(out.data()), scan.kept);
        r.headers += scan.headers;
        // Once seen, the end of session sticks; a later piece without one must not clear it.
        r.sessionEnd = r.sessionEnd || scan.sessionEnd;
    }
    return r;
}

TEST(ZmodemFrames, WholeHeadersGoTheCallersTextStays) {
    struct Row {
        const char* what;
        std::vector<std::string> pieces;
        // Without the flush, bytes still held back at the end are missing from the kept text, as
        // in the row of the lone asterisk.
        bool flushLast = false;  // the last piece is followed by a flush
        std::string kept;
        int headers = 0;
        bool sessionEnd = false;
    };
    // Fields left out of a row mean no flush, no headers and no session end. A start that turns
    // out not to be a header is given back whole, in its place. Of three pads only the last two
    // belong to the header, so the first stays as the caller's.
    const std::vector<Row> rows = {
        {.what = "ZFIN between typed text", .pieces = {"ab" + Zfin + "cd"}, .kept = "abcd", .headers = 1, .sessionEnd = true},
        {.what = "ZFIN repeated", .pieces = {Zfin + Zfin, Zfin}, .kept = "", .headers = 3, .sessionEnd = true},
        {.what = "ZRINIT and its XON", .pieces = {"x" + Zrinit + "y"}, .kept = "xy", .headers = 1},
        {.what = "binary ZFIN", .pieces = {BinaryZfin + "z"}, .kept = "z", .headers = 1, .sessionEnd = true},
        {.what = "binary with escaped bytes", .pieces = {"<" + BinaryEscaped + ">"}, .kept = "<>", .headers = 1},
        {.what = "a caller's rz and asterisks", .pieces = {"rz **bold** *"}, .flushLast = true, .kept = "rz **bold** *"},
        {.what = "three pads, then a header",
         .pieces = {"***\x18" "B0800000000022d\r\n"},
         .kept = "*",
         .headers = 1,
         .sessionEnd = true},
        {.what = "Ctrl-X typed alone", .pieces = {"a\x18" "b"}, .kept = "a\x18" "b"},
        {.what = "not hex", .pieces = {"**\x18" "B08000000000Z2d\r\x8a!"}, .kept = "**\x18" "B08000000000Z2d\r\x8a!"},
        {.what = "no CR at the end", .pieces = {"**\x18" "B0800000000022dX"}, .kept = "**\x18" "B0800000000022dX"},
        {.what = "unfinished, then given up", .pieces = {"ok **\x18" "B08"}, .flushLast = true, .kept = "ok **\x18" "B08"},
        {.what = "a lone asterisk waits for what follows", .pieces = {"5 *"}, .kept = "5 "},
        {.what = "and goes out with it", .pieces = {"5 *", " 3"}, .kept = "5 * 3"},
    };
    for (const Row& row : rows) {
        const Result r = Feed(row.pieces, row.flushLast);
        EXPECT_EQ(r.kept, row.kept) << row.what;
        EXPECT_EQ(r.headers, row.headers) << row.what;
        EXPECT_EQ(r.sessionEnd, row.sessionEnd) << row.what;
    }
}

// A slow line hands the header over a byte or a few at a time.
TEST(ZmodemFrames, HeadersSplitAnywhereAreStillTakenOut) {
    // Three headers lie among the typed text, one of them an end of session. What is left joins up
    // without gaps, and its own asterisks test that a false start is returned.
    const std::string stream = "Hi *there* " + Zfin + "rz " + Zrinit + BinaryEscaped + "** end";
    // A fixed seed gives the same splits on each run, so the trial number in a failure is enough
    // to find them again.
    std::mt19937 random(20);
    for (int trial = 0; trial < 200; ++trial) {
        std::vector<std::string> pieces;
        for (std::size_t at = 0; at < stream.size();) {
            // Pieces of 1 to 6 bytes, the last cut to what remains, so splits can fall inside the
            // pads, the digits or an escaped pair.
            const std::size_t n = std::min<std::size_t>(1 + random() % 6, stream.size() - at);
            pieces.push_back(stream.substr(at, n));
            at += n;
        }
        const Result r = Feed(pieces, true);
        ASSERT_EQ(r.kept, "Hi *there* rz ** end") << trial;
        ASSERT_EQ(r.headers, 3) << trial;
        ASSERT_TRUE(r.sessionEnd) << trial;
    }
}

}  // namespace
