// What the caller's terminal shows: the bytes the door sent down the line
// fed into libvterm, an 80x25 terminal independent of the door's own
// interpreter.
#pragma once

#include <string>
#include <string_view>

struct VTerm;
struct VTermScreen;

class CallerScreen {
public:
    explicit CallerScreen(int rows = 25, int columns = 80);
    ~CallerScreen();
    CallerScreen(const CallerScreen&) = delete;
    CallerScreen& operator=(const CallerScreen&) = delete;

    void Write(std::string_view bytes);
    // The row's characters, trailing blanks cut; a character outside ASCII
    // shows as '?' (the door sends CP437, not UTF-8).
    std::string RowText(int row) const;
    int CursorRow() const;     // 1-based
    int CursorColumn() const;  // 1-based
    int rows() const { return rows_; }

private:
    int rows_;
    int columns_;
    VTerm* vt_;
    VTermScreen* screen_;
};
