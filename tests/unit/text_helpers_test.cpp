// Number and text helpers against tables of inputs and results.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "console/text_helpers.h"

// A malformed or out-of-range text gives 0, the same as a real "0", so a caller can't tell the two
// apart by the result. Signs and leading spaces are taken, but a space after the sign or the
// number spoils it.
TEST(TextHelpers, StrToLong) {
    struct Case {
        const char* text;
        int32_t value;
    };
    // Decimal rows are bounded by the signed range, while "$" rows fill 32 bits as a pattern:
    // 2147483648 gives 0, yet $80000000, the same magnitude, gives INT32_MIN and $FFFFFFFF gives
    // -1.
    const Case cases[] = {
        {"", 0},
        {"42", 42},
        {"  42", 42},
        {"42 ", 0},  // trailing space makes it invalid
        {"-7", -7},
        {"+9", 9},
        {"+", 0},
        {"-", 0},
        {"   ", 0},
        {"$1F", 31},
        {"$1f", 31},
        {"-$10", -16},
        {"$", 0},
        {"$G", 0},
        {"$FFFFFFFF", -1},
        {"$80000000", INT32_MIN},
        {"$100000000", 0},  // more than 32 bits
        {"2147483647", INT32_MAX},
        {"2147483648", 0},
        {"-2147483648", INT32_MIN},
        {"-2147483649", 0},
        {"99999999999999999999", 0},
        {"12a", 0},
        {" - 5", 0},
        {"0", 0},
        {"007", 7},
    };
    for (const Case& c : cases) EXPECT_EQ(StrToLong(c.text), c.value) << "text \"" << c.text << "\"";
}

TEST(TextHelpers, NumbersToText) {
    struct Case {
        int32_t number;
        int width;
        const char* plain;   // IntToStr (non-negative only)
        const char* padded;  // IntToStrWidth
    };
    const Case cases[] = {
        {0, 0, "0", "0"},
        {7, 0, "7", "7"},
        {7, 3, "7", "  7"},
        {-5, 3, nullptr, " -5"},
        {-5, 0, nullptr, "-5"},
        {1234, 3, "1234", "1234"},  // never cut
        {INT32_MAX, 0, "2147483647", "2147483647"},
        {INT32_MIN, 12, nullptr, " -2147483648"},
    };
    for (const Case& c : cases) {
        // A null here marks a negative number, for which only the padded form is checked.
        if (c.plain) {
            EXPECT_EQ(IntToStr(c.number), c.plain) << c.number;
        }
        EXPECT_EQ(IntToStrWidth(c.number, c.width), c.padded) << c.number << " width " << c.width;
    }
}

TEST(TextHelpers, PaddingAndCentring) {
    struct Case {
        const char* text;
        int width;
        const char* left;
        const char* right;
        const char* centre;
    };
    // Centring puts the odd filler on the right: "AB" in 5 has 3 to spare, 1 before and 2 after.
    // Cutting also halves the excess: "ABCDE" to 2 drops 3, 1 in front and 2 behind, leaving "BC".
    // Both pads keep the front of a text that is too long.
    const Case cases[] = {
        {"7", 2, ".7", "7.", "7."},
        {"A", 4, "...A", "A...", ".A.."},
        {"AB", 5, "...AB", "AB...", ".AB.."},
        {"ABCDE", 2, "AB", "AB", "BC"},
        {"ABCDEF", 3, "ABC", "ABC", "BCD"},
        {"12345", 3, "123", "123", "234"},
        {"", 3, "...", "...", "..."},
        {"ABC", 3, "ABC", "ABC", "ABC"},
        {"ABC", 0, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " width " + std::to_string(c.width));
        EXPECT_EQ(PadLeft(c.text, c.width, '.'), c.left);
        EXPECT_EQ(PadRight(c.text, c.width, '.'), c.right);
        EXPECT_EQ(CentreText(c.text, c.width, '.'), c.centre);
    }
}

TEST(TextHelpers, RepeatAndUpperCase) {
    EXPECT_EQ(RepeatChar('-', 0), "");
    EXPECT_EQ(RepeatChar('-', 3), "---");
    EXPECT_EQ(RepeatChar('x', 255), std::string(255, 'x'));
    EXPECT_EQ(UpperCase("Ea1"), "EA1");
    // These are the neighbours of the letter ranges: a bound one too wide would turn "`" into "@"
    // or "{" into "[".
    EXPECT_EQ(UpperCase("az{}`@"), "AZ{}`@");
    // Bytes above 127 (accented letters of code page 437) stay as they are.
    EXPECT_EQ(UpperCase("\x84\x81z"), "\x84\x81Z");
}
