// The status bar's pages, drawn cell by cell into the top two rows of the
// emulated screen. Labels take the bar's text colour, values its highlight.
#include "sysop/sysop_status_bar.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "console/input.h"
#include "console/text_helpers.h"
#include "platform/terminal/keys.h"
#include "sysop/sysop_console.h"
#include "sysop/sysop_output.h"
#include "session/session_clock.h"
#include "session/session_state.h"

namespace {

// Data pages keep column 71 free so a long value never runs into the
// minutes field.
constexpr int DataLastColumn = 70;
constexpr char PlusMinus = char(0xF1);  // CP437 "±"

// The page outlives hiding, so a notice or prompt that has to bring the bar back shows the page
// last chosen.
struct BarState {
    bool shown = false;
    BarPage page = BarPage::Caller;
    bool prompting = false;
};
BarState bar;

// The mask of 7 keeps the background to three bits, so bit 7 of the attribute stays clear.
// Background 1 with text 15 gives 0x1F. Read from the session at each call, so a colour change
// takes effect at the next draw.
uint8_t NormalAttr() { return uint8_t((Session.StatusBackground & 7) << 4 | (Session.StatusTextColour & 15)); }
uint8_t HighAttr() { return uint8_t((Session.StatusBackground & 7) << 4 | (Session.StatusHighlightColour & 15)); }

// Writes text into one row from a cursor that counts columns from 1. Gap and At only move the
// cursor, so cells passed over keep what they held. The row is held by reference and must outlive
// the writer.
class RowWriter {
public:
    RowWriter(BarRow& row, int lastColumn = ScreenColumns) : row_(row), last_(lastColumn) {}
    void Label(std::string_view text) { Put(text, NormalAttr()); }
    void Value(std::string_view text) { Put(text, HighAttr()); }
    void Field(std::string_view label, std::string_view value) { Label(label); Value(value); }
    void Gap(int columns) { column_ += columns; }
    void At(int column) { column_ = column; }
    void Put(std::string_view text, uint8_t attr) {
        for (char c : text) {
            // Tested before every character, so text too long for the row is cut at the last
            // column instead of being written past the array. Only this upper end is checked: At
            // needs a column of 1 or more.
            if (column_ > last_) return;
            row_[column_ - 1] = ScreenCell{uint8_t(c), attr};
            ++column_;
        }
    }

private:
    BarRow& row_;
    int last_;
    int column_ = 1;
};

std::string Box(uint8_t flag) { return flag ? "[X]" : "[ ]"; }
// Decimal millions, with the remainder dropped: 1,999,999 bytes shows as "1".
std::string Millions(int32_t bytes) { return IntToStr(bytes / 1000000); }

BarImage BlankImage() {
    BarImage image;
    // Every cell is filled, so drawing an image also clears whatever a longer page or notice left
    // in the two rows.
    for (BarRow& row : image) row.fill(ScreenCell{' ', NormalAttr()});
    return image;
}

void ComposeCaller(BarImage& image) {
    RowWriter top(image[0], DataLastColumn);
    top.Gap(1);
    // The padding keeps the next field in place: a name of up to 30 characters fills columns 8 to
    // 37, and the text after it starts at 39.
    top.Field("User: ", PadRight(Drop.UserName.str(), 30, ' '));
    top.Gap(1);
    top.Value(Drop.UserAltText.str());
    // Only the top row shares its end with the minutes field, so this one may run to the last
    // column.
    RowWriter second(image[1]);
    second.Gap(1);
    second.Field("Acx: ", IntToStr(Drop.AccessLevel.get()));
    second.Gap(3);
    second.Field("Vip: ", Box(Drop.VipFlag));
    second.Gap(3);
    second.Field("Kill User: ", Box(Drop.KillFlag));
    second.Gap(3);
    second.Field("Chat: ", Box(Drop.ChatFlag));
    // "F6" and " Help" take seven columns, so starting six before the last one ends them exactly
    // at the row's edge.
    second.At(ScreenColumns - 6);
    second.Value("F6");
    second.Label(" Help");
}

using FieldList = std::vector<std::pair<std::string_view, std::string>>;

// A data page: label and value pairs two columns apart on each row; the top
// row stops short of the minutes field.
void ComposeFields(BarImage& image, const FieldList& top, const FieldList& second) {
    RowWriter topRow(image[0], DataLastColumn), secondRow(image[1]);
    const std::pair<RowWriter*, const FieldList*> rows[] = {{&topRow, &top}, {&secondRow, &second}};
    for (const auto& [row, fields] : rows) {
        row->Gap(1);
        for (std::size_t i = 0; i < fields->size(); ++i) {
            // The gap goes before each field but the first, so none trails after the last.
            if (i > 0) row->Gap(2);
            row->Field((*fields)[i].first, (*fields)[i].second);
        }
    }
}

void ComposeHistory(BarImage& image) {
    ComposeFields(image,
                  {{"Last Time: ", Drop.LastTime.str()},
                   {"Last Date: ", Drop.LastDate.str()},
                   {"First Date: ", Drop.FirstDate.str()}},
                  {{"Birth Date: ", Drop.BirthDate.str().substr(0, 10)},
                   {"Posted: ", IntToStr(Drop.MessagesPosted.get())},
                   {"Recived: ", IntToStr(Drop.MessagesReceived.get())},
                   {"Calls: ", IntToStr(Drop.Calls.get())}});
}

void ComposeTransfers(BarImage& image) {
    ComposeFields(image,
                  {{"UL(#/Mb): ", IntToStr(Drop.Uploads.get()) + "/" + Millions(Drop.UploadBytes.get())},
                   {"DL(#/Mb): ", IntToStr(Drop.Downloads.get()) + "/" + Millions(Drop.DownloadBytes.get())}},
                  {{"Byte Cred: ", IntToStr(Drop.ByteCredit.get())},
                   {"File Cred: ", IntToStr(Drop.FileCredit.get())},
                   {"Top UL CPS: ", IntToStr(Drop.TopUploadCps.get())},
                   {"Top DL CPS: ", IntToStr(Drop.TopDownloadCps.get())}});
}

void ComposePeriods(BarImage& image) {
    ComposeFields(image,
                  {{"UL Week: ", IntToStr(Drop.UploadWeek.get())},
                   {"UL Month: ", IntToStr(Drop.UploadMonth.get())}},
                  {{"DL Week: ", IntToStr(Drop.DownloadWeek.get())},
                   {"DL Month: ", IntToStr(Drop.DownloadMonth.get())}});
}

void ComposeLine(BarImage& image) {
    ComposeFields(image, {{"Comment: ", Drop.UserComment.str()}},
                  {{"Baud Rate: ", IntToStr(Drop.BaudRate.get())},
                   {"Lock Rate: ", IntToStr(Drop.LockRate.get())}});
}

using KeyList = std::vector<std::pair<std::string_view, std::string>>;

void WriteKeys(RowWriter& row, std::string_view group, const KeyList& keys) {
    row.Gap(1);
    row.Label(group);
    for (const auto& [key, what] : keys) {
        row.Gap(1);
        row.Value(key);
        row.Label(" " + what);
    }
}

void ComposeHelp(BarImage& image) {
    // Help has no minutes field, so it may use the full width. The top row needs it: its text ends
    // exactly in column 80, and a longer word here would cut off the end of " Type".
    RowWriter top(image[0]);
    WriteKeys(top, "Alt", {{"C", "Chat"}, {"G", "Garbage"}, {"H", "Hang up"}, {"T", "Throw"},
                           {"S", "Send"}, {"Z", "Cls"}, {"Q", "Bell"}});
    top.Gap(2);
    top.Value("F1-F7");
    top.Label(" Pages");
    top.Gap(1);
    top.Value("F9");
    top.Label(" Type");
    RowWriter second(image[1]);
    // PlusMinus is made a string first because adding a char to a literal would move the literal's
    // pointer instead of joining the two.
    WriteKeys(second, "Shift", {{"Up/Dn", std::string{PlusMinus} + "1"},
                                {"PgUp/Dn", std::string{PlusMinus} + "5"},
                                {"Lt/Rt", "Acx" + std::string{PlusMinus} + "5"},
                                {"Ins", "Vip"},
                                {"Del", "Kill"},
                                {"Home/End", "Rows"}});
    second.Gap(2);
    second.Value("F10");
    second.Label(" Off");
}

void ComposeAbout(BarImage& image) {
    RowWriter top(image[0]);
    top.Gap(1);
    // Each "^" switches between the normal and the highlight colour.
    bool high = false;
    // The caret itself takes no cell: "a^b^c" fills three columns, with only the b highlighted.
    for (char c : DoorTitle) {
        if (c == '^') {
            high = !high;
            continue;
        }
        top.Put(std::string_view(&c, 1), high ? HighAttr() : NormalAttr());
    }
    RowWriter second(image[1]);
    second.Gap(1);
    second.Value("ZudAre");
    second.Label(" v" + std::string(KitVersionText) + " by Tarnex");
}

void DrawRow(int screenRow, const BarRow& row) { PutRowAt(screenRow, row.data()); }

void Draw(const BarImage& image) {
    for (int r = 0; r < BarRows; ++r) DrawRow(r + 1, image[r]);
}

// The second row alone: a label and a highlighted text.
BarRow MessageRow(std::string_view label, std::string_view text) {
    // Composed on a blank image of which only the second row is returned, so the page's top row
    // stays on screen above a message.
    BarImage image = BlankImage();
    RowWriter second(image[1]);
    second.Gap(1);
    second.Label(label);
    second.Value(text);
    return image[1];
}

std::string CurrentMinutesText() {
    return MinutesFieldText(Session.TimeLimitActive, Session.TimeLimitActive ? MinutesLeft() : 0);
}

}  // namespace

bool BarPageHasMinutes(BarPage page) { return page != BarPage::Help && page != BarPage::About; }

std::string MinutesFieldText(bool limitActive, int minutes) {
    if (!limitActive) return "---";
    // The limits are the widest numbers three characters can hold, the minus sign included: 1500
    // shows as "999" and -250 as "-99".
    return IntToStrWidth(std::clamp(minutes, -99, 999), 3);
}

BarImage ComposeBarPage(BarPage page, std::string_view minutesText) {
    BarImage image = BlankImage();
    switch (page) {
    case BarPage::Caller: ComposeCaller(image); break;
    case BarPage::History: ComposeHistory(image); break;
    case BarPage::Transfers: ComposeTransfers(image); break;
    case BarPage::Periods: ComposePeriods(image); break;
    case BarPage::Line: ComposeLine(image); break;
    case BarPage::Help: ComposeHelp(image); break;
    case BarPage::About: ComposeAbout(image); break;
    }
    if (BarPageHasMinutes(page)) {
        // A new writer with the full width, since those of the data pages stop at column 70. The
        // label takes columns 72 to 77 and the digits 78 to 80.
        RowWriter top(image[0]);
        top.At(MinutesColumn - 6);
        top.Field("Left: ", minutesText);
    }
    return image;
}

std::string BarRowText(const BarRow& row) {
    std::string text;
    for (const ScreenCell& cell : row) text += char(cell.ch);
    return text;
}

void SetDoorWindow(int topRow) {
    const int row = WindowTop() + WhereY() - 1;
    const int column = WhereX();
    SetWindow(topRow, ScreenRows());
    GotoXY(column, std::max(row, topRow) - topRow + 1);
}

void ShowBar(BarPage page) {
    bar.page = page;
    // The window moves only when the bar appears, so changing pages leaves the door's cursor
    // alone. The flag must be set before RedrawBar, which draws nothing while the bar is hidden.
    if (!bar.shown) {
        SetDoorWindow(BarRows + 1);
        bar.shown = true;
    }
    RedrawBar();
}

void HideBar() {
    // Without this return, hiding a hidden bar would blank two rows that belong to the door.
    if (!bar.shown) return;
    bar.shown = false;
    const std::string blank(ScreenColumns, ' ');
    for (int r = 1; r <= BarRows; ++r) PutTextAt(1, r, blank, 0x07);
    SetDoorWindow(1);
}

void RedrawBar() {
    // Composes the whole page afresh, so it also replaces a notice or prompt on the second row.
    if (bar.shown) Draw(ComposeBarPage(bar.page, CurrentMinutesText()));
}

bool BarShown() { return bar.shown; }
void ResetBar() { bar = BarState{}; }
BarPage CurrentBarPage() { return bar.page; }

void BarNotice(std::string_view text) {
    if (!bar.shown) ShowBar(bar.page);
    DrawRow(2, MessageRow("", text));
}

bool BarPromptActive() { return bar.prompting; }

// Text already in the string is offered for editing, and after Esc it keeps what was typed so far,
// so callers must go by the result.
bool BarPrompt(std::string_view label, std::string& text, std::size_t maximum) {
    if (!bar.shown) ShowBar(bar.page);
    bar.prompting = true;
    bool accepted = false;
    while (true) {
        // The tail of the text stays in view, followed by a mark for the
        // place of the next character.
        const std::size_t room = ScreenColumns - 3 - label.size();
        // With the label "Type file: " on 80 columns, room is 66: up to 65 characters show whole,
        // and of 70 the last 65 do. The label must be shorter than ScreenColumns - 3, as the
        // unsigned subtraction would otherwise leave no usable room.
        const std::string visible =
            text.size() >= room ? text.substr(text.size() - room + 1) : text;
        // Goes first because it paints the page's own second row, which the prompt then covers. It
        // also brings the minutes up to date after each key.
        RedrawBar();
        DrawRow(2, MessageRow(label, visible + "_"));
        const uint8_t key = GetKey();
        // Tested before any key is compared, so the caller's Enter or Esc cannot end the sysop's
        // prompt.
        if (Input.LastKeyRemote || Input.ExtendedKey) continue;
        if (key == EnterKey) {
            accepted = true;
            break;
        }
        if (key == EscKey) break;
        if (key == BackspaceKey || key == DelKey) {
            if (!text.empty()) text.pop_back();
        } else if (key >= 32 && text.size() < maximum) {
            text += char(key);
        }
    }
    // The prompt's row is left on screen; the caller clears it with RedrawBar or covers it with
    // BarNotice.
    bar.prompting = false;
    return accepted;
}
