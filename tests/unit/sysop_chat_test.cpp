// The chat's shared line: what each typed key shows, word wrap at the right
// edge included.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sysop/sysop_chat.h"

namespace {

std::string TypeAll(ChatLine& line, const std::string& text) {
    std::string out;
    for (char c : text) out += line.Type(c);
    return out;
}

std::string Erase(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += "\b \b";
    return s;
}

struct WrapCase {
    const char* name;
    std::string before;      // typed to fill the line
    char next;
    std::string shown;       // what the next key shows
    std::string lineAfter;   // the line's text afterwards
};

TEST(ChatLine, WrapsTheWordBeingTypedAtTheEdge) {
    const std::string words = std::string(70, 'a') + " partial";  // 78 characters
    const std::vector<WrapCase> cases = {
        {"room left", words, 'x', "x", words + "x"},
        {"word moves down", words + "x", 'y', Erase(8) + "\r\npartialxy", "partialxy"},
        {"space at the edge ends the line", words + "x", ' ', "\r\n", ""},
        {"one long word breaks", std::string(79, 'w'), 'z', "\r\nz", "z"},
        {"trailing space wraps nothing", std::string(78, 'b') + " ", 'c', "\r\nc", "c"},
    };
    for (const WrapCase& c : cases) {
        ChatLine line;
        TypeAll(line, c.before);
        EXPECT_EQ(line.Type(c.next), c.shown) << c.name;
        EXPECT_EQ(line.text(), c.lineAfter) << c.name;
    }
}

TEST(ChatLine, EnterAndBackspace) {
    ChatLine line;
    EXPECT_EQ(line.Backspace(), "");  // nothing to erase at the start of a line
    EXPECT_EQ(TypeAll(line, "hi"), "hi");
    EXPECT_EQ(line.Backspace(), "\b \b");
    EXPECT_EQ(line.text(), "h");
    EXPECT_EQ(line.Enter(), "\r\n");
    EXPECT_EQ(line.text(), "");
    EXPECT_EQ(line.Backspace(), "");
}

}  // namespace
