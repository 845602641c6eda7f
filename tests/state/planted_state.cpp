// Objects the static-state check must list (mutable, static storage) and
// ones it must not (constants), built into a library of their own.
#include <array>
#include <string_view>

int plantedCounter;
namespace {
std::array<int, 2> plantedTable = {1, 2};
constexpr std::array<std::string_view, 2> PlantedNames = {"one", "two"};
const int PlantedLimit = 7;
}  // namespace

int PlantedTouch(int i) {
    static int plantedCalls;
    plantedTable[std::size_t(i & 1)] += PlantedLimit;
    return ++plantedCalls + plantedTable[0] + int(PlantedNames[std::size_t(i & 1)].size());
}
