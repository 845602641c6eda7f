// The sysop's chat with the caller (Alt-C): both type on one shared line
// flow, each side in its own colour, until the sysop presses Alt-C or Esc.
#pragma once

#include <string>

void RunChat();
bool ChatActive();
void ResetChat();
// During a chat: gives the caller back the minutes the clock has taken
// since the last call. Nothing outside a chat.
void RefundChatMinutes();

// One chat line as both sides see it: where a typed character goes and
// what bytes show it. Word wrap happens at the right edge.
class ChatLine {
public:
    static constexpr std::size_t Width = 79;
    // Bytes that show the character (with any wrap before it).
    std::string Type(char c);
    std::string Enter();
    std::string Backspace();
    const std::string& text() const { return text_; }

private:
    std::string text_;
};
