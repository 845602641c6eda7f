// The layering, read from every #include line of the program's sources:
// platform < session < console < sysop < door, each file including only
// its own layer and those below. Inside platform/, files, serial and
// terminal may include process and nothing else of each other; the screen
// model, renderer, key decoder and CP437 table include only terminal/.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A name's position is its rank: LayerOf returns the index and LayerViolation compares two of
// them, so reordering the entries changes which includes are allowed. Rank 0 also selects the
// finer rules inside platform/. The source walk below takes the same names as directories under
// the repository root.
constexpr std::array<std::string_view, 5> Layers = {"platform", "session", "console", "sysop", "door"};
// Order carries no rank here, only membership counts. The freedom to include process/ comes from
// LayerViolation, which tests for that name.
constexpr std::array<std::string_view, 4> PlatformDevices = {"process", "files", "serial", "terminal"};
// The terminal modules that must link and be tested on their own.
constexpr std::array<std::string_view, 6> TerminalModels = {"text_screen", "screen_frame", "screen_renderer",
                                                            "key_decoder", "cp437",       "pc_colours"};

// The rank of the layer a path starts in, or nullopt for a path outside all five. The slash is
// part of the match, so a directory whose name merely begins with a layer's name does not count.
std::optional<int> LayerOf(std::string_view path) {
    for (std::size_t i = 0; i < Layers.size(); ++i)
        if (path.starts_with(std::string(Layers[i]) + "/")) return int(i);
    return std::nullopt;
}

// Picks a part of a path, counted from 0: for "platform/terminal/cp437.h", index 1 gives
// "terminal" and 2 gives "cp437.h". Too few slashes give an empty view. The result points into the
// caller's text, which must outlive it.
std::string_view Component(std::string_view path, int index) {
    for (int i = 0; i < index; ++i) {
        const std::size_t slash = path.find('/');
        if (slash == std::string_view::npos) return {};
        path.remove_prefix(slash + 1);
    }
    // On the last part find returns npos, and substr then takes all that remains.
    return path.substr(0, path.find('/'));
}

bool IsTerminalModel(std::string_view path) {
    if (Component(path, 1) != "terminal") return false;
    // The name is cut at its first dot, so a module's header and source are both held to the rule.
    std::string_view name = Component(path, 2);
    name = name.substr(0, name.find('.'));
    for (std::string_view model : TerminalModels)
        if (name == model) return true;
    return false;
}

}  // namespace

// Why `from` may not include `to`, or empty when it may. Paths are relative
// to the repository, as the include lines write them.
std::string LayerViolation(std::string_view from, std::string_view to) {
    const auto fromLayer = LayerOf(from);
    const auto toLayer = LayerOf(to);
    if (!fromLayer) return {};  // tests, tools and benchmarks may include anything
    // A layered file may not reach out of the layers: console/output.cpp including
    // tests/support/temp_dir.h is refused here.
    if (!toLayer) return "includes " + std::string(to) + ", which is outside the program's layers";
    // A higher rank means a layer above: console is 2 and sysop 3, so console/input.cpp may not
    // include sysop/sysop_console.h. Equal ranks pass.
    if (*toLayer > *fromLayer)
        return "includes " + std::string(to) + " from the layer above (" + std::string(Layers[*toLayer]) + ")";
    // From here on both files are in platform/. A door file including a platform header, for one,
    // is already allowed at this point.
    if (*fromLayer != 0 || *toLayer != 0) return {};

    const std::string_view fromDevice = Component(from, 1), toDevice = Component(to, 1);
    // Both ends are checked, since a file lying directly in platform/ yields its own file name as
    // the device: platform/record_file.cpp gives "record_file.cpp", which is not in the list.
    for (std::string_view device : {fromDevice, toDevice}) {
        if (std::find(PlatformDevices.begin(), PlatformDevices.end(), device) == PlatformDevices.end())
            return "platform files live in process/, files/, serial/ or terminal/: " + std::string(device);
    }
    // This has to come before the next test, which lets any device include process/. Otherwise
    // text_screen.cpp could include platform/process/clock.h.
    if (IsTerminalModel(from) && toDevice != "terminal")
        return "the terminal model includes " + std::string(to) + " from outside terminal/";
    // The exemption runs one way: serial may include process, but process including terminal ends
    // here.
    if (toDevice != fromDevice && toDevice != "process")
        return "platform/" + std::string(fromDevice) + " includes platform/" + std::string(toDevice);
    return {};
}

// These paths are plain text handed to the rule, so the files named need not exist.
TEST(IncludeLayers, TheRuleItself) {
    struct Case {
        std::string_view from, to;
        bool allowed;
    };
    const Case cases[] = {
        {"door/door_main.cpp", "sysop/sysop_console.h", true},
        {"sysop/sysop_chat.cpp", "console/input.h", true},
        {"console/input.cpp", "sysop/sysop_console.h", false},
        {"session/session_exit.cpp", "console/output.h", false},
        {"platform/serial/serial_port.cpp", "session/session_state.h", false},
        {"platform/serial/serial_port.cpp", "platform/process/wait.h", true},
        {"platform/serial/serial_port.cpp", "platform/terminal/local_console.h", false},
        {"platform/process/clock.cpp", "platform/terminal/local_console.h", false},
        {"platform/process/wait.cpp", "platform/process/program_exit.h", true},
        {"platform/terminal/local_console.cpp", "platform/process/wait.h", true},
        {"platform/terminal/text_screen.cpp", "platform/process/clock.h", false},
        {"platform/terminal/screen_renderer.h", "platform/terminal/cp437.h", true},
        {"platform/terminal/key_decoder.cpp", "platform/files/dos_path.h", false},
        {"platform/record_file.cpp", "platform/process/wait.h", false},
        {"tests/unit/x_test.cpp", "door/door_main.h", true},
        {"console/output.cpp", "tests/support/temp_dir.h", false},
    };
    // Only whether a reason came back is compared, so the wording of the messages can change
    // freely.
    for (const Case& c : cases)
        EXPECT_EQ(LayerViolation(c.from, c.to).empty(), c.allowed) << c.from << " -> " << c.to;
}

TEST(IncludeLayers, NoSourceIncludesALayerAboveItsOwn) {
    const fs::path root = TOLLNOTE_SOURCE_DIR;
    std::vector<std::string> violations;
    int files = 0;
    for (std::string_view layer : Layers) {
        for (const auto& entry : fs::recursive_directory_iterator(root / layer)) {
            const std::string ext = entry.path().extension().string();
            if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
            ++files;
            // LayerOf matches prefixes such as "platform/", so the path must be relative to the
            // root and written with forward slashes.
            const std::string from = fs::relative(entry.path(), root).generic_string();
            std::ifstream in(entry.path());
            std::string line;
            // The count advances in the loop header, so lines skipped by continue are still
            // counted and the reported number is the line in the file.
            for (int number = 1; std::getline(in, line); ++number) {
                const std::size_t start = line.find_first_not_of(" \t");
                // Leading blanks are allowed, but the directive must be spelled with one space and
                // a quote. Includes in angle brackets are passed over.
                if (start == std::string::npos || !std::string_view(line).substr(start).starts_with("#include \""))
                    continue;
                const std::size_t open = line.find('"');
                const std::size_t close = line.find('"', open + 1);
                const std::string to = line.substr(open + 1, close - open - 1);
                const std::string why = LayerViolation(from, to);
                // Violations are gathered rather than ending the walk, so one run reports them
                // all.
                if (!why.empty()) violations.push_back(from + ":" + std::to_string(number) + " " + why);
            }
        }
    }
    // Without this floor, a walk that found no sources would pass with nothing checked.
    EXPECT_GT(files, 50) << "the sources were not found under " << root;
    for (const std::string& v : violations) ADD_FAILURE() << v;
}
