/*
 * Feeds bytes to a libvterm instance and compares the cells it then holds with PC attributes.
 * Write changes the state that Cell and Cursor read, and ShowsAttribute judges a cell taken from
 * Cell. The screen belongs to the VTerm, so freeing the latter is enough.
 */
#include "tests/support/vterm_terminal.h"

#include "platform/terminal/pc_colours.h"

VtermTerminal::VtermTerminal(TerminalSize size) : size_(size), vt_(vterm_new(size.rows, size.columns)) {
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(screen_, 1);
}

VtermTerminal::~VtermTerminal() { vterm_free(vt_); }

void VtermTerminal::Resize(TerminalSize size) {
    size_ = size;
    vterm_set_size(vt_, size.rows, size.columns);
}

void VtermTerminal::Write(const std::string& bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }

VTermScreenCell VtermTerminal::Cell(int row, int column) const {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
    return cell;
}

VTermPos VtermTerminal::Cursor() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos;
}

int ColourIndex(const VTermColor& colour) { return VTERM_COLOR_IS_INDEXED(&colour) ? colour.indexed.idx : -1; }

bool ShowsAttribute(const VTermScreenCell& cell, uint8_t attr, bool monochrome) {
    // Bit 3 brightens only the foreground, by adding 8 to its index.
    if (!monochrome)
        return ColourIndex(cell.fg) == AnsiDigitOfPc[attr & 7] + ((attr & 8) ? 8 : 0) &&
               ColourIndex(cell.bg) == AnsiDigitOfPc[(attr >> 4) & 7];
    if ((attr & 0x7F) == 0) return true;
    // For example, 0x09 needs bold and underline, while 0x78 needs bold and reverse without
    // underline.
    return bool(cell.attrs.bold) == bool(attr & 8) && bool(cell.attrs.reverse) == ((attr & 0x77) == 0x70) &&
           bool(cell.attrs.underline) == ((attr & 0x77) != 0x70 && (attr & 7) == 1);
}
