/*
 * Draws the start-up help in the local console's text attributes, as a framed banner followed by
 * two example command lines. The colour helpers change one half of the current attribute at a
 * time, so ShowUsageScreen first loads the session's saved attribute and puts it back at the end.
 */
#include "door/usage_screen.h"

#include "console/text_helpers.h"
#include "door/door_state.h"
#include "platform/terminal/local_console.h"
#include "platform/terminal/text_screen.h"
#include "session/session_state.h"

namespace {

constexpr uint8_t Black = 0, LightGrey = 7, DarkGrey = 8, White = 15;

// The high four bits stay as they are: on 0x1F, DarkGrey gives 0x18.
void SetForeground(uint8_t colour) { SetTextAttr(uint8_t((TextAttr() & 0xf0) | (colour & 0x0f))); }
// Bit 7 and the foreground are kept and only bits 4 to 6 are replaced, so 0x9F with Black becomes
// 0x8F.
void SetBackground(uint8_t colour) { SetTextAttr(uint8_t((TextAttr() & 0x8f) | ((colour & 7) << 4))); }

}  // namespace

// Sits between " .--\    /---" and " `----\/---": the funnel narrows by one
// column on each side, and the text is centred in the 62 columns between.
std::string UsageBannerLine() {
    const std::string text = std::string(ProductName) + " v" + std::string(VersionText) +
                             "  -  paid EALL messages  -  by " + std::string(AuthorText);
    // The frame takes 9 columns on the left and 8 on the right, which with the 62 makes 79.
    return " |   \\  /" + CentreText(text, 62, ' ') + "\\  /   |";
}

void ShowUsageScreen() {
    SetTextAttr(Session.SavedTextAttr);
    SetBackground(Black);
    SetForeground(DarkGrey);
    LocalWriteLn("    ______                                                            ______");
    LocalWriteLn(" .--\\    /------------------------------------------------------------\\    /--.");
    SetForeground(White);
    LocalWriteLn(UsageBannerLine());
    SetForeground(DarkGrey);
    LocalWriteLn(" `----\\/----------------------------------------------------------------\\/----'");
    LocalWriteLn("");
    SetForeground(LightGrey);
    LocalWriteLn(" parameter example : DOORNAME.EXE -N%1 -K250000 ");
    LocalWriteLn("");
    // The same call as a Linux BBS makes it.
    LocalWriteLn(" on Linux          : PCEXPRESS=/srv/bbs/pce tollnote -N1 -K250000 ");
    LocalWriteLn("");
    SetTextAttr(Session.SavedTextAttr);
}
