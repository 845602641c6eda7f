// The receiver's late Zmodem headers taken out of the caller's input:
// whole headers only, split anywhere between reads; the caller's own
// asterisks, "rz" and Ctrl-X pass.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "console/zmodem_frames.h"

namespace {

const std::string Zfin = "**\x18" "B0800000000022d\r\x8a";       // lrzsz's end of session
const std::string Zrinit = "**\x18" "B0100000023be50\r\x8a\x11";  // ready to receive, with its XON
const std::string BinaryZfin = std::string("*\x18" "A") + "\x08" + std::string(4, '\0') + "\x12\x34";
const std::string BinaryEscaped = std::string("*\x18" "C") + "\x03" + "\x18\x58" + std::string(3, '\0') + "\x18l\x01\x02\x03";

struct Result {
    std::string kept;
    int headers = 0;
    bool sessionEnd = false;
};

// Feeds the pieces one read at a time; `flushLast`: nothing more comes.
Result Feed(const std::vector<std::string>& pieces, bool flushLast = false) {
    ZmodemFrameFilter filter;
    Result r;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        std::vector<uint8_t> out(pieces[i].size() + ZmodemHeaderLimit);
        const ZmodemFrameScan scan =
            DropZmodemHeaders(filter, reinterpret_cast<const uint8_t*>(pieces[i].data()), pieces[i].size(), out.data(),
                              flushLast && i + 1 == pieces.size());
        r.kept.append(reinterpret_cast<const char*>(out.data()), scan.kept);
        r.headers += scan.headers;
        r.sessionEnd = r.sessionEnd || scan.sessionEnd;
    }
    return r;
}

TEST(ZmodemFrames, WholeHeadersGoTheCallersTextStays) {
    struct Row {
        const char* what;
        std::vector<std::string> pieces;
        bool flushLast;
        std::string kept;
        int headers;
        bool sessionEnd;
    };
    const std::vector<Row> rows = {
        {"ZFIN between typed text", {"ab" + Zfin + "cd"}, false, "abcd", 1, true},
        {"ZFIN repeated", {Zfin + Zfin, Zfin}, false, "", 3, true},
        {"ZRINIT and its XON", {"x" + Zrinit + "y"}, false, "xy", 1, false},
        {"binary ZFIN", {BinaryZfin + "z"}, false, "z", 1, true},
        {"binary with escaped bytes", {"<" + BinaryEscaped + ">"}, false, "<>", 1, false},
        {"a caller's rz and asterisks", {"rz **bold** *"}, true, "rz **bold** *", 0, false},
        {"three pads, then a header", {"***\x18" "B0800000000022d\r\n"}, false, "*", 1, true},
        {"Ctrl-X typed alone", {"a\x18" "b"}, false, "a\x18" "b", 0, false},
        {"not hex", {"**\x18" "B08000000000Z2d\r\x8a!"}, false, "**\x18" "B08000000000Z2d\r\x8a!", 0, false},
        {"no CR at the end", {"**\x18" "B0800000000022dX"}, false, "**\x18" "B0800000000022dX", 0, false},
        {"unfinished, then given up", {"ok **\x18" "B08"}, true, "ok **\x18" "B08", 0, false},
        {"a lone asterisk waits for what follows", {"5 *"}, false, "5 ", 0, false},
        {"and goes out with it", {"5 *", " 3"}, false, "5 * 3", 0, false},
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
    const std::string stream = "Hi *there* " + Zfin + "rz " + Zrinit + BinaryEscaped + "** end";
    std::mt19937 random(20);
    for (int trial = 0; trial < 200; ++trial) {
        std::vector<std::string> pieces;
        for (std::size_t at = 0; at < stream.size();) {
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
