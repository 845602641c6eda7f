/*
 * Runs doors for several nodes against one message base and compares what callers were told with
 * what was stored and charged. For each post a fresh drop file is written, the door is started,
 * the text is typed up to the menu and S is sent. The two runs that return a PostsOutcome then
 * note each post that ended with "Saved!" in a map from subject to machine and node. Once the last
 * door has been waited for, Count checks that map against the base in the server's directory. The
 * two timing functions judge success by the exit code alone.
 */
#include "tests/support/shared_bbs.h"

#include <array>
#include <chrono>
#include <filesystem>
#include <map>

#include "door/message_base_check.h"
#include "tests/e2e/door_fixture.h"
#include "tests/support/drop_from_bytes.h"
#include "tests/support/node_caller.h"

namespace {

// A post that was saved must leave 1000000 - 250000 = 750000; Options passes the price to the door
// with -K.
constexpr int32_t Credit = 1000000;
constexpr int32_t Price = 250000;

std::vector<std::string> LinesOf(const std::string& subject, int node) {
    std::vector<std::string> lines;
    // The length depends on the node: node 4 types 1 line, node 7 types 4. The same function makes
    // the typed and the expected text, so the two must not be changed apart.
    for (int k = 1; k <= 1 + node % 4; ++k) lines.push_back(subject + " line " + std::to_string(k));
    return lines;
}

// What the server holds against what the callers were told.
void Count(const SharedBbs& bbs, const std::map<std::string, std::pair<char, int>>& told, PostsOutcome& outcome) {
    std::string error;
    const auto base = ReadMessageBase(bbs.BrickBase(), error);
    if (!base) {
        outcome.baseWhole = false;
        outcome.notes += error + "\n";
        return;
    }
    const auto damage = CheckMessageBase(*base);
    if (!damage.empty()) {
        outcome.baseWhole = false;
        for (const auto& d : damage) outcome.notes += d + "\n";
    }
    std::map<std::string, int> seen;
    for (const auto& h : base->headers) {
        const std::string subject = h.Subject.str();
        const auto it = told.find(subject);
        if (it == told.end()) {
            outcome.notes += "a stored message nobody was told of: " + subject + "\n";
            continue;
        }
        auto expected = LinesOf(subject, it->second.second);
        // The comparison expects one empty line after the typed ones.
        expected.push_back("");
        // The count goes up just for a message whose text matches. A second whole copy makes it 2
        // and gives a note, leaving stored as it was. A damaged one is not counted, so without a
        // whole copy its subject is also listed as lost below.
        if (MessageText(*base, h) == expected && ++seen[subject] == 1) ++outcome.stored;
        else outcome.notes += "message " + subject + " is not whole or not alone\n";
    }
    for (const auto& [subject, where] : told)
        if (!seen.count(subject)) outcome.notes += "lost: " + subject + " (told Saved!)\n";
}

void CheckCharge(const SharedBbs& bbs, char machine, int node, bool saved, PostsOutcome& outcome) {
    const DropRecord after = bbs.ReadDrop(machine, node);
    const int32_t want = saved ? Credit - Price : Credit;
    // The flag must agree as well as the credit. A note in which both credit figures are equal
    // therefore points to the flag.
    if (after.UploadBytes.get() == want && after.PostedFlag == (saved ? 1 : 0)) {
        if (saved) ++outcome.charged;
        return;
    }
    outcome.notes += "node " + std::to_string(node) + " on " + machine + ": credit " +
                     std::to_string(after.UploadBytes.get()) + ", wanted " + std::to_string(want) + "\n";
}

// Every post starts from the full credit, so its charge can be judged without knowing earlier
// rounds.
DropRecord FreshDrop(int node) {
    DropRecord drop = NodeCallerDrop(node);
    drop.UploadBytes.set(Credit);
    return drop;
}

}  // namespace

SharedRoots SharedRoots::Of(const GlusterVolume& volume) {
    // The values follow the member order of SharedRoots: mount A, mount B, server, local A, local
    // B.
    return {volume.mountA(), volume.mountB(), volume.brick(), volume.LocalDir('A'), volume.LocalDir('B')};
}

// Drop files of A and B still get separate directories here, though the tree itself is shared.
SharedRoots SharedRoots::OneDisk(const std::string& dir) { return {dir, dir, dir, dir + "/A", dir + "/B"}; }

SharedBbs::SharedBbs(SharedRoots roots, const std::string& name, std::string door)
    : roots_(std::move(roots)), name_(name), door_(std::move(door)) {
    BbsTree tree(HostHome('A'));
    // The node becomes a single digit character, so node numbers must stay within 1 to 9 here and
    // in the drop file names.
    for (int node = 1; node <= 9; ++node) tree.WriteNodeConfig(char('0' + node), *SampleNodeConfig());
    tree.WriteConferences({DosHome() + "\\CONF1\\"});
    tree.CreateMessageBase("CONF1");
    // Called for their side effect: DropDir creates the directory it names.
    DropDir('A');
    DropDir('B');
}

std::string SharedBbs::MountOf(char machine) const { return machine == 'A' ? roots_.mountA : roots_.mountB; }
std::string SharedBbs::HostHome(char machine) const { return MountOf(machine) + "/" + name_; }
std::string SharedBbs::BrickBase() const { return roots_.server + "/" + name_ + "/CONF1"; }

std::string SharedBbs::DropDir(char machine) const {
    const std::string dir = (machine == 'A' ? roots_.localA : roots_.localB) + "/" + name_;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    return dir;
}

void SharedBbs::WriteDrop(char machine, int node, const DropRecord& drop, bool onVolume) const {
    BbsTree tree(onVolume ? HostHome(machine) : DropDir(machine));
    tree.WriteDropFile(char('0' + node), drop);
}

DropRecord SharedBbs::ReadDrop(char machine, int node, bool onVolume) const {
    // A drop file on the volume is written through a machine's mount but read from the server's
    // directory, so the check does not depend on what a client has cached.
    BbsTree tree(onVolume ? roots_.server + "/" + name_ : DropDir(machine));
    // Node 3 reads PCEDOOR.DA3.
    return DropFromBytes(tree.ReadFile(std::string("PCEDOOR.DA") + char('0' + node)));
}

DoorOptions SharedBbs::Options(char machine, int node, const CallerLine* line, bool dropOnVolume) const {
    DoorOptions o;
    o.program = door_;
    // Node 3 gives "-N3" and "-K250000".
    o.args = {"-N" + std::to_string(node), "-K" + std::to_string(Price)};
    if (!dropOnVolume) o.args.push_back("-P" + DropDir(machine));
    o.env["PCEXPRESS"] = DosHome();
    o.env["TOLLNOTE_DRIVE_C"] = MountOf(machine);
    // A null line leaves TOLLNOTE_COM1 unset here.
    if (line) o.env["TOLLNOTE_COM1"] = line->slavePath();
    return o;
}

PostRun StartPost(const SharedBbs& bbs, char machine, int node, bool dropOnVolume) {
    PostRun run;
    // The line comes first because Options asks it for the pty's path. PostRun also declares it
    // first, so the door is destroyed before its line.
    run.line = std::make_unique<CallerLine>();
    run.door = std::make_unique<DoorProcess>(bbs.Options(machine, node, run.line.get(), dropOnVolume));
    return run;
}

bool TypeToMenu(CallerLine& line, const std::string& subject, const std::vector<std::string>& lines) {
    using namespace door_test;
    if (!Type(line, SubjectPrompt(), subject + "\r", 30000)) return false;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (!Type(line, LinePrompt(int(i + 1)), lines[i] + "\r", 30000)) return false;
    if (!Type(line, LinePrompt(int(lines.size() + 1)), "\r", 30000)) return false;
    return line.WaitFor(MenuPrompt(), 30000);
}

namespace {

// The door's end: told "Saved!" and ended with 0, or refused.
bool Ended(PostRun& run, const std::string& subject, PostsOutcome& outcome) {
    const auto code = run.door->Wait(120000);
    // Drained after the wait, so that output sent just before the door ended is still searched for
    // "Saved!".
    run.line->Drain();
    // Both signs are needed. A wait that returns no code does not equal 0, so it counts as refused
    // and is noted as -1.
    const bool saved = code == 0 && run.line->Received().find("Saved!") != std::string::npos;
    if (saved) ++outcome.told;
    else {
        ++outcome.refused;
        outcome.notes += subject + " ended with " + std::to_string(code.value_or(-1)) + ": " +
                         run.door->LocalOutput() + "\n";
    }
    return saved;
}

}  // namespace

PostsOutcome NineNodesAtOnce(const SharedBbs& bbs, int rounds) {
    PostsOutcome outcome;
    std::map<std::string, std::pair<char, int>> told;
    for (int round = 0; round < rounds; ++round) {
        std::array<PostRun, 9> runs;
        // All nine doors are started before anything is typed, so they are open together.
        for (int node = 1; node <= 9; ++node) {
            bbs.WriteDrop(MachineOfNode(node), node, FreshDrop(node));
            runs[node - 1] = StartPost(bbs, MachineOfNode(node), node);
        }
        bool typed = true;
        for (int node = 1; node <= 9; ++node) {
            const std::string subject = "R" + std::to_string(round) + "N" + std::to_string(node);
            // TypeToMenu stands to the left of && so that it still runs for the remaining nodes
            // after one has failed.
            typed = TypeToMenu(*runs[node - 1].line, subject, LinesOf(subject, node)) && typed;
        }
        if (!typed) outcome.notes += "round " + std::to_string(round) + ": a door never reached its menu\n";
        // S goes out once typing has been tried on all nine lines, which brings the saves as close
        // together as possible.
        for (auto& run : runs) run.line->Send("S");
        for (int node = 1; node <= 9; ++node) {
            const std::string subject = "R" + std::to_string(round) + "N" + std::to_string(node);
            const bool saved = Ended(runs[node - 1], subject, outcome);
            // Subjects such as R0N1 and R1N1 differ between rounds, so the map keeps one entry for
            // each saved post.
            if (saved) told[subject] = {MachineOfNode(node), node};
            CheckCharge(bbs, MachineOfNode(node), node, saved, outcome);
        }
    }
    Count(bbs, told, outcome);
    return outcome;
}

PostsOutcome PostsInTurn(const SharedBbs& bbs, int posts) {
    PostsOutcome outcome;
    std::map<std::string, std::pair<char, int>> told;
    for (int k = 0; k < posts; ++k) {
        const char machine = k % 2 == 0 ? 'A' : 'B';
        // A posts as node 1 and B as node 2, with subjects T0A, T1B, T2A and so on.
        const int node = machine == 'A' ? 1 : 2;
        const std::string subject = "T" + std::to_string(k) + machine;
        bbs.WriteDrop(machine, node, FreshDrop(node));
        PostRun run = StartPost(bbs, machine, node);
        if (!TypeToMenu(*run.line, subject, LinesOf(subject, node)))
            outcome.notes += subject + ": never reached the menu\n";
        // Sent even if the menu was not reached, so that Ended and CheckCharge still record how
        // this post came out.
        run.line->Send("S");
        const bool saved = Ended(run, subject, outcome);
        if (saved) told[subject] = {machine, node};
        CheckCharge(bbs, machine, node, saved, outcome);
    }
    Count(bbs, told, outcome);
    return outcome;
}

double TimedSave(const SharedBbs& bbs, char machine, int node) {
    bbs.WriteDrop(machine, node, FreshDrop(node));
    PostRun run = StartPost(bbs, machine, node);
    const std::string subject = "Timed" + std::to_string(node);
    if (!TypeToMenu(*run.line, subject, LinesOf(subject, node))) return -1;
    // Starting the door and typing the message are left out of the time.
    const auto start = std::chrono::steady_clock::now();
    run.line->Send("S");
    const auto code = run.door->Wait(120000);
    const double millis =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return code == 0 ? millis : -1;
}

double NineSavesPerSecond(const SharedBbs& bbs, bool twoMachines) {
    std::array<PostRun, 9> runs;
    for (int node = 1; node <= 9; ++node) {
        const char machine = twoMachines ? MachineOfNode(node) : 'A';
        bbs.WriteDrop(machine, node, FreshDrop(node));
        runs[node - 1] = StartPost(bbs, machine, node);
    }
    for (int node = 1; node <= 9; ++node) {
        const std::string subject = "Rate" + std::to_string(node);
        if (!TypeToMenu(*runs[node - 1].line, subject, LinesOf(subject, node))) return 0;
    }
    // The clock starts when all nine doors are at their menus.
    const auto start = std::chrono::steady_clock::now();
    for (auto& run : runs) run.line->Send("S");
    // Waiting in node order still ends with the slowest door, so the time covers the whole group.
    for (auto& run : runs)
        if (run.door->Wait(120000) != 0) return 0;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Nine saves in 1.5 seconds give 6.
    return 9 / seconds;
}
