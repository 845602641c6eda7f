// Chat between the sysop and the caller. Keys come through GetKey, so the
// carrier and inactivity watchdogs keep running; the minutes the chat takes
// are given back to the caller as they pass (before the bar shows them, and
// after every key), so a chat costs no time.
#include "sysop/sysop_chat.h"

#include <algorithm>

#include "console/input.h"
#include "platform/terminal/keys.h"
#include "sysop/display_file.h"
#include "sysop/sysop_console.h"
#include "sysop/sysop_keys.h"
#include "sysop/sysop_output.h"
#include "sysop/sysop_status_bar.h"
#include "session/session_clock.h"
#include "session/session_state.h"

namespace {

struct ChatState {
    bool chatting = false;
    // The clock's share of MinutesLeft when the chat last gave minutes back.
    int clockShare = 0;
};
ChatState chat;

enum class Side { None, Sysop, Caller };

// The part of MinutesLeft that the clock takes away; the sysop's own
// changes to the limit during the chat do not touch it.
int ClockShare() { return MinutesLeft() - Session.TimeLimitMinutes; }

// The bar's minutes field, after the minutes were given back.
void ShowChatMinutes() {
    if (Session.TimeLimitActive) StatusBarShowMinutes(MinutesLeft());
}

void ShowSideColour(Side side) {
    if (!Session.AnsiEnabled) return;
    ShowRaw(ColourText(Node, side == Side::Sysop ? 5 : 6).str());
}

}  // namespace

std::string ChatLine::Type(char c) {
    std::string out;
    if (text_.size() >= Width) {
        // A space at the edge just ends the line; otherwise the word being
        // typed moves down with it, unless it fills the whole line.
        const std::size_t space = text_.rfind(' ');
        if (c == ' ' || space == std::string::npos) {
            out = "\r\n";
            text_.clear();
            if (c == ' ') return out;
        } else {
            const std::string word = text_.substr(space + 1);
            for (std::size_t i = 0; i < word.size(); ++i) out += "\b \b";
            out += "\r\n" + word;
            text_ = word;
        }
    }
    text_ += c;
    out += c;
    return out;
}

std::string ChatLine::Enter() {
    text_.clear();
    return "\r\n";
}

std::string ChatLine::Backspace() {
    if (text_.empty()) return "";
    text_.pop_back();
    return "\b \b";
}

bool ChatActive() { return chat.chatting; }

void ResetChat() { chat = ChatState{}; }

void RefundChatMinutes() {
    if (!chat.chatting || !Session.TimeLimitActive) return;
    const int now = ClockShare();
    if (now < chat.clockShare)
        Session.TimeLimitMinutes =
            int16_t(std::clamp(Session.TimeLimitMinutes + (chat.clockShare - now), -32768, 32767));
    chat.clockShare = now;
}

void RunChat() {
    if (chat.chatting) return;
    chat.chatting = true;
    chat.clockShare = Session.TimeLimitActive ? ClockShare() : 0;
    const DoorScreenCopy door = SaveDoorScreen();
    BarNotice("Chat with the caller: Alt-C or Esc ends it");
    ShowChatMinutes();

    if (!ShowDisplayFile("chatstar")) ShowRaw("\r\n\r\n" + SysopNaming() + " is here to chat with you.");
    ShowRaw("\r\n\r\n");

    ChatLine line;
    Side side = Side::None;
    while (true) {
        const uint8_t key = GetKey();
        RefundChatMinutes();
        ShowChatMinutes();
        const bool local = !Input.LastKeyRemote;
        if (local && ((Input.ExtendedKey && key == SysopKeys::AltC) || key == EscKey)) break;
        // Keys of the local keyboard that the console does not take, and a
        // caller's escape sequences, have no place in a chat.
        if ((local && Input.ExtendedKey) || key == EscKey) continue;

        std::string out;
        if (key == EnterKey)
            out = line.Enter();
        else if (key == BackspaceKey || key == DelKey)
            out = line.Backspace();
        else if (key >= 32)
            out = line.Type(char(key));
        if (out.empty()) continue;

        const Side now = local ? Side::Sysop : Side::Caller;
        if (now != side) {
            side = now;
            ShowSideColour(side);
        }
        ShowRaw(out);
    }

    if (!ShowDisplayFile("chatend")) ShowRaw("\r\n\r\nChat ended. Back to the door...");
    ShowRaw("\r\n");
    RefundChatMinutes();
    RestoreDoorScreen(door, true);
    chat.chatting = false;
    RedrawBar();
}
