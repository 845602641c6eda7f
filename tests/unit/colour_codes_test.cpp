// Inline colour codes: one table of texts, each with what it becomes with
// ANSI and without it.
#include <gtest/gtest.h>

#include <string>

#include "console/colour_codes.h"
#include "console/output.h"
#include "session/session_state.h"

namespace {

// Writes ESC as "\e" in failure messages, so rows read like the table.
std::string Visible(const std::string& s) {
    std::string out;
    for (char c : s) out += c == 27 ? std::string("\\e") : std::string(1, c);
    return out;
}

class ColourCodes : public ::testing::Test {
protected:
    void SetUp() override {
        savedSession_ = Session;
        savedNode_ = Node;
        ColourText(Node, 1).assign("\x1b[0;37m");
        ColourText(Node, 2).assign("@X01");  // an "@" code that a "|" code brings in
        ColourText(Node, 3).assign("|07");   // never rescanned
        ColourText(Node, 4).assign("\x1b[0;34m");
    }
    void TearDown() override {
        Session = savedSession_;
        Node = savedNode_;
    }
    SessionState savedSession_;
    NodeConfig savedNode_;
};

}  // namespace

TEST_F(ColourCodes, ExpansionWithAndWithoutAnsi) {
    struct Case {
        std::string text, ansi, plain;
    };
    const std::string e = "\x1b";
    const Case cases[] = {
        {"|07Hi", e + "[0;37mHi", "Hi"},
        {"|04", e + "[0;31m", ""},
        {"|14", e + "[0;1;33m", ""},
        {"|00|15", e + "[0;30m" + e + "[0;1;37m", ""},
        {"|20", e + "[5;30m", ""},
        {"|28", e + "[5;1;30m", ""},
        {"|35", e + "[5;1;37m", ""},
        {"|41", e + "[44m", ""},
        {"|47x", e + "[47mx", "x"},
        {"|19x", "x", "x"},
        {"|16|36|39|48|50|55|59x", "x", "x"},
        {"|60x", "|60x", "|60x"},
        {"|7", "|7", "|7"},
        {"||07", "|" + e + "[0;37m", "|"},
        {"a|", "a|", "a|"},
        {"a|0", "a|0", "a|0"},
        {"|a1|", "|a1|", "|a1|"},
        {"|51x", e + "[0;37mx", "x"},
        {"|52", e + "[1m", ""},
        {"|53", "|07", ""},
        {"|54", e + "[0;34m", ""},
        {"@X00", e + "[0m", ""},
        {"@x01", e + "[1m", ""},
        {"@X02", e + "[5m", ""},
        {"@X03@X06", e + "[0;37m" + e + "[0;34m", ""},
        {"@X04", "@X01", ""},  // colour text 2 is inserted as stored, not rescanned
        {"a@X07b", "ab", "ab"},
        {"@X14", e + "[34m", ""},  // ANSI digit as it stands: blue, where |04 is red
        {"@X27", e + "[47m", ""},
        {"@X18", "@X18", "@X18"},
        {"@X30", "@X30", "@X30"},
        {"@Y01", "@Y01", "@Y01"},
        {"@A01", "@A01", "@A01"},
        {"a@", "a@", "a@"},
        {"@X0", "@X0", "@X0"},
        {"@@X01", "@" + e + "[1m", "@"},
        {"a@b|c", "a@b|c", "a@b|c"},
        // Growth is cut at 255 characters.
        {"|14" + std::string(250, 'a'), (e + "[0;1;33m" + std::string(250, 'a')).substr(0, 255),
         std::string(250, 'a')},
        {std::string(300, 'b'), std::string(255, 'b'), std::string(255, 'b')},
        {std::string(240, 'c') + "|14|14", std::string(240, 'c') + e + "[0;1;33m" + e + "[0;1;",
         std::string(240, 'c')},
        // The text itself is cut first: the second code loses its last digit.
        {std::string(250, 'c') + "|14|14", std::string(250, 'c') + e + "[0;1",
         std::string(250, 'c') + "|1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Visible(c.text.substr(0, 40)));
        Session.AnsiEnabled = true;
        EXPECT_EQ(Visible(ExpandColourCodes(c.text)), Visible(c.ansi));
        Session.AnsiEnabled = false;
        EXPECT_EQ(Visible(ExpandColourCodes(c.text)), Visible(c.plain));
    }
}

TEST_F(ColourCodes, SequencesForDefaultColourTexts) {
    struct Case {
        uint8_t colour;
        const char* sequence;
    };
    const Case cases[] = {
        {7, "\x1b[0;37"}, {9, "\x1b[0;1;34"},   {15, "\x1b[0;1;37"}, {1, "\x1b[0;34"},
        {14, "\x1b[0;1;33"}, {11, "\x1b[0;1;36"}, {0, "\x1b[0;30"},   {128 + 12, "\x1b[5;1;31"},
    };
    for (const Case& c : cases) EXPECT_EQ(ForegroundSequence(c.colour), c.sequence) << int(c.colour);
    EXPECT_EQ(BackgroundSequence(0), "\x1b[40");
    EXPECT_EQ(BackgroundSequence(1), "\x1b[44");
    EXPECT_EQ(BackgroundSequence(6), "\x1b[43");
}
