/*
 * Takes the caller's message line by line, with Door.LineNo as the shared position in the 1-based
 * Door.MessageLines. EnterMessage reads a line, and an empty line or the last one opens the menu,
 * whose actions move LineNo or set Door.Saved. The loop's own increment then picks the line to ask
 * for next, so every action leaves LineNo one short of it. The loop has no way out but the end of
 * the program.
 */
#include "door/message_entry.h"

#include <string>

#include "console/input.h"
#include "console/output.h"
#include "console/text_helpers.h"
#include "door/door_state.h"
#include "door/message_save.h"
#include "platform/process/program_exit.h"
#include "session/run_log.h"

namespace {

constexpr std::string_view MenuPrompt =
    "|53A|54)|51bort|54, |53C|54)|51ontinue|54, |53L|54)|51ist|54, |53S|54)|51ave Option? ";

std::string LinePrompt(int lineNo) {
    return " |53" + PadLeft(IntToStr(lineNo), 2, ' ') + "|54>|51 ";
}

// Key 255 leaves an empty line in the message and goes on with the next
// one; at line 50 there is no next line, so the menu comes again.
bool KeepEmptyLine() { return Door.LineNo < MaxMessageLines; }

// Needs no return value, as AbortMessage does not come back.
bool Abort() { AbortMessage(); }
bool Continue() { ContinueMessage(); return true; }
bool List() { ListMessage(); return true; }
bool Save() { SaveMessage(); return true; }

// The menu's choices, after a..z are turned to upper case. An action says
// whether the menu is done; a key not listed shows the menu again.
struct MenuChoice {
    // Unsigned, so that key 255 compares equal to its table entry.
    uint8_t key;
    bool (*action)();
};
constexpr MenuChoice MenuChoices[] = {
    {'A', Abort}, {'C', Continue}, {'L', List}, {'S', Save}, {255, KeepEmptyLine},
};

void RunMenu(bool twoLineEnds) {
    for (;; twoLineEnds = true) {
        NewLine();
        if (twoLineEnds) NewLine();
        Print(MenuPrompt);
        uint8_t key = GetKey();
        if (key >= 'a' && key <= 'z') key = uint8_t(key - 'a' + 'A');
        for (const MenuChoice& choice : MenuChoices) {
            if (choice.key == key) {
                // An action returning false, like an unlisted key, only leaves the inner loop, and
                // the menu is shown again with two line ends.
                if (choice.action()) return;
                break;
            }
        }
    }
}

}  // namespace

int16_t LineNoAfterContinue(int16_t lineNo) {
    if (lineNo >= MaxMessageLines) return MaxMessageLines - 1;
    if (lineNo > 1) return int16_t(lineNo - 2);
    return lineNo;
}

int16_t LineNoAfterList(int16_t lineNo) {
    if (lineNo >= MaxMessageLines) return MaxMessageLines - 1;
    if (lineNo >= 3) return int16_t(lineNo - 2);
    if (lineNo == 2) return 1;
    return lineNo;
}

void EmptyLineMenu() { RunMenu(false); }
void OptionMenu() { RunMenu(true); }

void AbortMessage() {
    NewLine();
    PrintLn("|52Aborting ...");
    RunLogOutcome(RunOutcome::Aborted, "the caller chose Abort");
    ProgramExit(0);
}

void ContinueMessage() {
    NewLine();
    NewLine();
    Door.LineNo = LineNoAfterContinue(Door.LineNo);
}

void ListMessage() {
    NewLine();
    NewLine();
    Door.LineNo = LineNoAfterList(Door.LineNo);
    for (int i = 1; i <= Door.LineNo; ++i) PrintLn(LinePrompt(i) + Door.MessageLines[i]);
}

void EnterMessage() {
    NewLine();
    NewLine();
    PrintLn("|51    Enter your text. (Enter) alone to end. (73 chars/line, 50 lines max.)");
    PrintLn("|54    (|53*-------*-------*-------*-------*-------*-------*-------*-------*-------*|54)");
    Door.LineNo = 1;
    for (;;) {
        Print(LinePrompt(Door.LineNo));
        InputLine(Door.MessageLines[Door.LineNo], MaxLineLength, false);
        if (Door.LineNo == MaxMessageLines) OptionMenu();
        if (!Door.Saved && Door.MessageLines[Door.LineNo].empty()) EmptyLineMenu();
        if (Door.Saved) ProgramExit(0);
        ++Door.LineNo;
    }
}
