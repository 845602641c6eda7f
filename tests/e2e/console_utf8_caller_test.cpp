// A UTF-8 caller types the pictures of the PC's control codes: those whose
// byte the door would act on (an arrow taken as Esc ends the field, the
// house taken as DEL erases, the note taken as Enter) are dropped; the
// others are stored as their CP437 byte, as a CP437 caller's would be.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/message_base_check.h"
#include "tests/e2e/door_fixture.h"

using namespace door_test;

namespace {

struct Picture {
    const char* utf8;
    int cp437;  // -1: dropped
};

// Each picture between two letters, so a dropped one leaves them side by
// side and one that acted shows in what was stored.
std::string Typed(const std::vector<Picture>& pictures, std::string& expected) {
    std::string typed;
    char letter = 'a';
    for (const Picture& p : pictures) {
        typed += letter;
        typed += p.utf8;
        expected += letter;
        if (p.cp437 >= 0) expected += char(p.cp437);
        ++letter;
    }
    typed += letter;
    expected += letter;
    return typed;
}

TEST(ConsoleUtf8Caller, PicturesOfKeysAreDroppedTheOthersStored) {
    // The subject holds 30 characters, a line 73.
    const std::vector<Picture> subject = {
        {"\u2190", -1},   // ← Esc
        {"\u2302", -1},   // ⌂ DEL
        {"\u25d8", -1},   // ◘ Backspace
        {"\u263a", 0x01}, // ☺
        {"\u2665", 0x03}, // ♥
        {"\u00a7", 0x15}, // §
        {"\u00b6", 0x14}, // ¶
    };
    const std::vector<Picture> line = {
        {"\u266a", -1},   // ♪ Enter
        {"\u25d9", -1},   // ◙ LF
        {"\u25cb", -1},   // ○ TAB
        {"\u2022", -1},   // • BEL
        {"\u2640", -1},   // ♀ FF
        {"\u2191", 0x18}, // ↑
        {"\u2192", 0x1a}, // →
        {"\u263b", 0x02}, // ☻
        {"\u25ba", 0x10}, // ►
        {"\u2195", 0x12}, // ↕
        {"\u203c", 0x13}, // ‼
        {"\u2660", 0x06}, // ♠
    };
    std::string subjectStored, lineStored;
    const std::string subjectTyped = Typed(subject, subjectStored);
    const std::string lineTyped = Typed(line, lineStored);

    DoorBbs bbs;
    CallerLine caller;
    DoorOptions o = bbs.Options({"-N1", "-K250000"}, &caller);
    o.env["TOLLNOTE_CHARSET"] = "utf-8";
    DoorProcess door(o);
    ASSERT_TRUE(PostMessage(caller, subjectTyped, {lineTyped})) << caller.Received();
    ASSERT_EQ(door.Wait(20000), 0) << door.LocalOutput();

    std::string error;
    const auto base = ReadMessageBase(bbs.tree().Path("CONF1"), error);
    ASSERT_TRUE(base && base->headers.size() == 1) << error;
    EXPECT_EQ(base->headers[0].Subject.str(), subjectStored);
    EXPECT_EQ(MessageText(*base, base->headers[0]), (std::vector<std::string>{lineStored, ""}));
}

}  // namespace
