// A BBS tree for one or more door runs on a pty caller line, and the
// caller's side of the dialogue, for the door's end-to-end tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "session/drop_record.h"
#include "tests/support/caller_line.h"
#include "tests/support/door_process.h"
#include "tests/support/drop_from_bytes.h"
#include "tests/support/temp_dir.h"
#include "tools/bbs_files/bbs_tree.h"
#include "door/message_base_check.h"

namespace door_test {

// The colour texts of the sample node configuration, which the door's
// codes |51..|54 stand for.
inline std::string Colours(std::string_view text) {
    static const char* const sequences[4] = {"\x1b[0;37m", "\x1b[0;1;34m", "\x1b[0;1;37m", "\x1b[0;34m"};
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '|' && i + 2 < text.size() && text[i + 1] == '5' && text[i + 2] >= '1' &&
            text[i + 2] <= '4') {
            out += sequences[text[i + 2] - '1'];
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

inline std::string LinePrompt(int n) {
    std::string number = std::to_string(n);
    if (number.size() < 2) number = " " + number;
    return Colours(" |53" + number + "|54>|51 ");
}

inline const std::string& SubjectPrompt() {
    static const std::string p = Colours("|51Subject|54: (|53Blank|54)|51=|53abort|51? |52");
    return p;
}
inline const std::string& MenuPrompt() {
    static const std::string p =
        Colours("|53A|54)|51bort|54, |53C|54)|51ontinue|54, |53L|54)|51ist|54, |53S|54)|51ave Option? ");
    return p;
}

inline MessageHeader Header(std::string_view from, int32_t first, int32_t last) {
    MessageHeader h{};
    h.To.assign("EALL");
    h.From.assign(from);
    h.Subject.assign("older");
    h.FirstLine.set(first);
    h.LastLine.set(last);
    return h;
}

// Clocks 50 times faster, the monotonic one and every wait included: the
// door's 30-second wait for a held message base passes in 0.6 seconds.
inline void FasterClocks(DoorOptions& o) {
    o.preload.push_back("/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1");
    o.env["FAKETIME"] = "+0 x50";
    o.env["FAKETIME_NO_CACHE"] = "1";
    const char* asan = std::getenv("ASAN_OPTIONS");
    o.env["ASAN_OPTIONS"] = std::string(asan && *asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0";
}

inline std::vector<uint8_t> TextLines(const std::vector<std::string>& lines) { return TextLineBytes(lines); }

// One BBS home with CONFER.CFG naming conference 1 (C:\CONF1\ on a drive
// mapped to the tree), node files for node 1, and an empty message base.
class DoorBbs {
public:
    DoorBbs() : tree_(temp_.path() + "/bbs") {
        tree_.WriteNodeConfig('1', *SampleNodeConfig());
        tree_.WriteConferences({"C:\\CONF1\\"});
        tree_.CreateMessageBase("CONF1");
        WriteDrop('1', SampleDropRecord());
    }
    BbsTree& tree() { return tree_; }
    void WriteDrop(char node, const DropRecord& d) { tree_.WriteDropFile(node, d); }
    DropRecord ReadDrop(char node = '1') const {
        return DropFromBytes(tree_.ReadFile(std::string("PCEDOOR.DA") + node));
    }
    std::vector<uint8_t> File(std::string_view relative) const { return tree_.ReadFile(relative); }

    DoorOptions Options(std::vector<std::string> args, const CallerLine* line) const {
        DoorOptions o;
        o.args = std::move(args);
        o.env["PCEXPRESS"] = tree_.root();
        o.env["TOLLNOTE_DRIVE_C"] = tree_.root();
        if (line) o.env["TOLLNOTE_COM1"] = line->slavePath();
        return o;
    }

private:
    TempDir temp_;
    BbsTree tree_;
};

// The caller's side: each step waits for what the door must have sent
// before typing, as a caller would.
inline bool Type(CallerLine& line, std::string_view after, std::string_view keys, int timeout = 15000) {
    if (!line.WaitFor(after, timeout)) return false;
    line.Send(keys);
    return true;
}

// Subject, the lines, an empty line, then S at the menu.
inline bool PostMessage(CallerLine& line, std::string_view subject, const std::vector<std::string>& lines) {
    if (!Type(line, SubjectPrompt(), std::string(subject) + "\r")) return false;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (!Type(line, LinePrompt(int(i + 1)), lines[i] + "\r")) return false;
    if (!Type(line, LinePrompt(int(lines.size() + 1)), "\r")) return false;
    return Type(line, MenuPrompt(), "S");
}

// Every byte the caller receives in the typical run: subject "Hello all",
// three lines, an empty fourth, S.
inline std::string TypicalRunCallerBytes() {
    const std::string ruler73 = "*-------*-------*-------*-------*-------*-------*-------*-------*-------*";
    return "\r\n\r\n" +
        Colours("|52Posting this EALL message will cost you |53250000 |52bytes of your upload-bytes.\r\n") +
        "\r\n" + Colours("                       |54(|53------------------------------|54)\r\n") +
        Colours("     |51To|54: (|53Enter|54)|51=|54'|53ALL|54'|51? |52EALL\r\n") + SubjectPrompt() +
        "Hello all" + "\r\n\r\n" +
        Colours("|51    Enter your text. (Enter) alone to end. (73 chars/line, 50 lines max.)\r\n") +
        Colours("|54    (|53" + ruler73 + "|54)\r\n") +
        LinePrompt(1) + "First line\r\n" + LinePrompt(2) + "Second line\r\n" + LinePrompt(3) +
        "Third line\r\n" + LinePrompt(4) + "\r\n" + "\r\n" + MenuPrompt() + "\r\n" +
        Colours("|52Saving ... |52Saved! Credits taken.");
}

}  // namespace door_test
