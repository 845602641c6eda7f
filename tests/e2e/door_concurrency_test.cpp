// Eight nodes post into one conference at the same moment, again and
// again: every stored message is whole and has its own lines, every caller
// whose message was stored is charged once, a refused save charges nothing.
#include <array>
#include <map>

#include "door/message_append.h"
#include "tests/e2e/door_fixture.h"
#include "tests/support/node_caller.h"
#include "tests/support/syscall_trace.h"

using namespace door_test;

namespace {

constexpr int Nodes = 8;
constexpr int Rounds = 10;

std::vector<std::string> LinesOf(int round, int node) {
    std::vector<std::string> lines;
    for (int k = 1; k <= 1 + (node + round) % 5; ++k)
        lines.push_back("round " + std::to_string(round) + " node " + std::to_string(node) + " line " + std::to_string(k));
    return lines;
}

TEST(DoorConcurrency, EightNodesPostAtOnce) {
    DoorBbs bbs;
    std::map<std::string, std::vector<std::string>> expected;  // subject -> lines, stored saves
    int refused = 0;
    for (int round = 0; round < Rounds; ++round) {
        std::array<std::unique_ptr<CallerLine>, Nodes> lines;
        std::array<std::unique_ptr<DoorProcess>, Nodes> doors;
        for (int i = 0; i < Nodes; ++i) {
            const char node = char('1' + i);
            bbs.tree().WriteNodeConfig(node, *SampleNodeConfig());
            bbs.WriteDrop(node, NodeCallerDrop(i + 1));
            lines[i] = std::make_unique<CallerLine>();
            doors[i] = std::make_unique<DoorProcess>(
                bbs.Options({std::string("-N") + node, "-K250000"}, lines[i].get()));
        }
        // Everyone is at the menu before anyone saves.
        for (int i = 0; i < Nodes; ++i) {
            CallerLine& line = *lines[i];
            const auto text = LinesOf(round, i + 1);
            ASSERT_TRUE(Type(line, SubjectPrompt(), "R" + std::to_string(round) + "N" + std::to_string(i + 1) + "\r"));
            for (std::size_t k = 0; k < text.size(); ++k) ASSERT_TRUE(Type(line, LinePrompt(int(k + 1)), text[k] + "\r"));
            ASSERT_TRUE(Type(line, LinePrompt(int(text.size() + 1)), "\r"));
            ASSERT_TRUE(line.WaitFor(MenuPrompt(), 15000));
        }
        for (auto& line : lines) line->Send("S");

        for (int i = 0; i < Nodes; ++i) {
            // A door may wait its whole patience for the base (a slow disk
            // makes the queue of eight saves long): the bound leaves it that
            // and time to end.
            const auto code = doors[i]->Wait(HeldBaseWaitMillis + 30000);
            ASSERT_TRUE(code == 0 || code == 103) << "node " << i + 1 << " ended with " << code.value_or(-1) << "\n"
                                                  << doors[i]->LocalOutput();
            const DropRecord after = bbs.ReadDrop(char('1' + i));
            if (*code == 0) {
                auto text = LinesOf(round, i + 1);
                text.push_back("");
                expected["R" + std::to_string(round) + "N" + std::to_string(i + 1)] = text;
                EXPECT_EQ(after.UploadBytes.get(), 750000) << "node " << i + 1;
                EXPECT_EQ(after.PostedFlag, 1);
            } else {
                ++refused;
                EXPECT_EQ(after.UploadBytes.get(), 1000000) << "node " << i + 1;
                EXPECT_EQ(after.PostedFlag, 0);
            }
        }

        std::string error;
        const auto base = ReadMessageBase(bbs.tree().Path("CONF1"), error);
        ASSERT_TRUE(base) << error;
        EXPECT_EQ(CheckMessageBase(*base), std::vector<std::string>{}) << "round " << round;
        ASSERT_EQ(base->headers.size(), expected.size()) << "round " << round;
        std::size_t lineCount = 0;
        for (const auto& h : base->headers) {
            const auto it = expected.find(h.Subject.str());
            ASSERT_NE(it, expected.end()) << h.Subject.str();
            EXPECT_EQ(MessageText(*base, h), it->second) << h.Subject.str();
            lineCount += it->second.size();
        }
        EXPECT_EQ(base->lines.size(), lineCount) << "no gaps between messages";
    }
    DoorOptions check;
    check.program = std::string(TOLLNOTE_BUILD_DIR) + "/tollnote-msgbase";
    check.args = {"check", bbs.tree().Path("CONF1")};
    const DoorResult checked = RunDoor(check, 15000);
    EXPECT_EQ(checked.exitCode, 0) << checked.localOutput;
    std::printf("%d of %d saves stored, %d refused\n", int(expected.size()), Nodes * Rounds, refused);
    EXPECT_LT(refused, Nodes * Rounds / 4) << "a save waits for the others rather than giving up";
}

// An SD card under load: every fdatasync takes 150 ms, so each save holds
// the base for half a second and the last of nine nodes waits for seconds.
// Nobody gives up: every message is stored once and charged once.
TEST(DoorConcurrency, NineNodesOnASlowDisk) {
    constexpr int SlowNodes = 9;
    DoorBbs bbs;
    std::array<std::unique_ptr<CallerLine>, SlowNodes> lines;
    std::array<std::unique_ptr<DoorProcess>, SlowNodes> doors;
    for (int i = 0; i < SlowNodes; ++i) {
        const char node = char('1' + i);
        bbs.tree().WriteNodeConfig(node, *SampleNodeConfig());
        bbs.WriteDrop(node, NodeCallerDrop(i + 1));
        lines[i] = std::make_unique<CallerLine>();
        const DoorOptions o = bbs.Options({std::string("-N") + node, "-K250000"}, lines[i].get());
        doors[i] = std::make_unique<DoorProcess>(UnderStrace(o, {{"fdatasync", 0, "delay_enter=150000"}}, ""));
    }
    for (int i = 0; i < SlowNodes; ++i) {
        CallerLine& line = *lines[i];
        ASSERT_TRUE(Type(line, SubjectPrompt(), "Slow" + std::to_string(i + 1) + "\r"));
        ASSERT_TRUE(Type(line, LinePrompt(1), LinesOf(0, i + 1)[0] + "\r"));
        ASSERT_TRUE(Type(line, LinePrompt(2), "\r"));
        ASSERT_TRUE(line.WaitFor(MenuPrompt(), 15000));
    }
    for (auto& line : lines) line->Send("S");

    for (int i = 0; i < SlowNodes; ++i) {
        EXPECT_EQ(doors[i]->Wait(60000), 0) << "node " << i + 1 << "\n" << doors[i]->LocalOutput();
        lines[i]->Drain();
        EXPECT_TRUE(lines[i]->Received().ends_with(Colours("|52Saving ... |52Saved! Credits taken.")));
        const DropRecord after = bbs.ReadDrop(char('1' + i));
        EXPECT_EQ(after.UploadBytes.get(), 750000) << "node " << i + 1;
        EXPECT_EQ(after.PostedFlag, 1);
    }
    std::string error;
    const auto base = ReadMessageBase(bbs.tree().Path("CONF1"), error);
    ASSERT_TRUE(base) << error;
    EXPECT_EQ(CheckMessageBase(*base), std::vector<std::string>{});
    std::map<std::string, int> stored;
    for (const auto& h : base->headers) {
        ++stored[h.Subject.str()];
        const int node = std::stoi(h.Subject.str().substr(4));
        EXPECT_EQ(MessageText(*base, h), (std::vector<std::string>{LinesOf(0, node)[0], ""}));
    }
    EXPECT_EQ(stored.size(), std::size_t(SlowNodes));
    for (const auto& [subject, count] : stored) EXPECT_EQ(count, 1) << subject;
}

}  // namespace
