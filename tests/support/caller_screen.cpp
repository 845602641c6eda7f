/*
 * Feeds the door's bytes into a libvterm terminal and reads cells and cursor back, shifting
 * libvterm's 0-based positions to 1-based ones.
 */
#include "tests/support/caller_screen.h"

#include <vterm.h>

CallerScreen::CallerScreen(int rows, int columns) : rows_(rows), columns_(columns), vt_(vterm_new(rows, columns)) {
    // In UTF-8 mode, bytes from 80h up would be decoded as parts of multi-byte sequences.
    vterm_set_utf8(vt_, 0);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(screen_, 1);
}

// Frees screen_ too, since it belongs to vt_.
CallerScreen::~CallerScreen() { vterm_free(vt_); }

void CallerScreen::Write(std::string_view bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }

std::string CallerScreen::RowText(int row) const {
    std::string text;
    for (int c = 0; c < columns_; ++c) {
        VTermScreenCell cell{};
        vterm_screen_get_cell(screen_, VTermPos{row - 1, c}, &cell);
        const uint32_t ch = cell.chars[0];
        // Each cell adds exactly one character, an empty one (0) a blank, so column 5 is text[4].
        text += ch == 0 ? ' ' : ch < 0x80 ? char(ch) : '?';
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

int CallerScreen::CursorRow() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos.row + 1;
}

int CallerScreen::CursorColumn() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos.col + 1;
}
