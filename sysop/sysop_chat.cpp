// Chat between the sysop and the caller. Keys come through GetKey, so the
// carrier and inactivity watchdogs keep running; the minutes the chat takes
// are given back to the caller as they pass (before the bar shows them, and
// after every key), so a chat costs no time.
#include "sysop/sysop_chat.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "console/input.h"
#include "platform/files/dos_path.h"
#include "sysop/sysop_console.h"
#include "sysop/sysop_keys.h"
#include "sysop/sysop_output.h"
#include "sysop/sysop_status_bar.h"
#include "session/session_exit.h"
#include "session/session_state.h"

namespace {

constexpr uint8_t EnterKey = 13, EscKey = 27, BackspaceKey = 8, DelKey = 127;
constexpr std::size_t DisplayFileLimit = 64 * 1024;
constexpr char DosEndOfFile = 0x1A;  // a SAUCE record or padding follows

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

std::string ReadLimited(const std::string& path) {
    std::string content;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return content;
    char buffer[4096];
    while (content.size() < DisplayFileLimit) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        content.append(buffer, std::size_t(n));
    }
    close(fd);
    if (content.size() > DisplayFileLimit) content.resize(DisplayFileLimit);
    return content;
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

bool ShowDisplayFile(std::string_view name) {
    const std::string dir = Node.DisplayDir.str();
    if (dir.empty()) return false;
    std::vector<std::string> names;
    if (Session.AnsiEnabled) names.push_back(std::string(name) + ".ans");
    names.push_back(std::string(name) + ".asc");
    names.push_back(std::string(name));
    for (const std::string& candidate : names) {
        const auto path = HostPath(dir + candidate);
        if (!path || access(path->c_str(), R_OK) != 0) continue;
        std::string content = ReadLimited(*path);
        if (const std::size_t end = content.find(DosEndOfFile); end != std::string::npos)
            content.resize(end);
        ShowRaw(content);
        return true;
    }
    return false;
}

bool ChatActive() { return chat.chatting; }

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
        const bool local = !LastKeyRemote;
        if (local && ((ExtendedKey && key == SysopKeys::AltC) || key == EscKey)) break;
        // Keys of the local keyboard that the console does not take, and a
        // caller's escape sequences, have no place in a chat.
        if ((local && ExtendedKey) || key == EscKey) continue;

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
