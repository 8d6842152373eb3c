// Runs the include check under CTest: CheckIncludeLayering <layer map> <source root>.
// Exits 1 on a missing dependency edge, a cycle between top-level folders, an include of database/
// outside the store's side, or when the map or the tree holds nothing to check.
// With a third argument, a README, it checks instead that the README's layer diagram is the build's.
// CheckIncludeLayering --subsystem-table <source root> <README> checks that every folder the
// README's subsystem table names exists.
#include <fstream>
#include <iostream>
#include <iterator>
#include <string_view>

#include "IncludeLayering.h"

namespace {

// The README's layer diagram against the build's: 0 when they agree, else 1 with the diagram to
// put in its place.
int CheckReadme(const LayerMap_t& map, const std::filesystem::path& root, const std::filesystem::path& readme) {
    std::ifstream in(readme);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> written;
    const std::vector<std::string> built = LayerDiagram(map, root);
    if (built.empty()) {
        std::cout << "nothing to check: the layer map holds no library\n";
        return 1;
    }
    if (ReadDiagramBlock(text, written) && written == built) {
        std::cout << readme.string() << ": the layer diagram matches the build (" << built.size() << " folders)\n";
        return 0;
    }
    std::cout << readme.string() << ": the layer diagram between \"<!-- layer diagram -->\" and \"<!-- end of layer "
              << "diagram -->\" differs from the build; it should read:\n\n";
    for (const std::string& line : built)
        std::cout << "    " << line << "\n";
    return 1;
}

// The subsystems of the server, each a row of the README's subsystem table.
constexpr size_t kSubsystems = 27;

int CheckSubsystems(const std::filesystem::path& root, const std::filesystem::path& readme) {
    std::ifstream in(readme);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::vector<std::string> problems = CheckSubsystemTable(text, root, kSubsystems);
    for (const std::string& problem : problems)
        std::cout << readme.string() << ": " << problem << "\n";
    if (problems.empty())
        std::cout << readme.string() << ": every folder of the subsystem table exists (" << kSubsystems
                  << " subsystems)\n";
    return problems.empty() ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string_view(argv[1]) == "--subsystem-table")
        return CheckSubsystems(argv[2], argv[3]);
    if (argc != 3 && argc != 4) {
        std::cerr << "usage: CheckIncludeLayering <layer map> <source root> [README to check the layer diagram of]\n"
                  << "       CheckIncludeLayering --subsystem-table <source root> <README>\n";
        return 2;
    }
    LayerMap_t map;
    std::string error;
    if (!ReadLayerMap(argv[1], map, error)) {
        std::cerr << error << "\n";
        return 1;
    }
    if (argc == 4)
        return CheckReadme(map, argv[2], argv[3]);
    const LayeringReport_t report = CheckIncludeLayering(map, argv[2]);
    for (const std::filesystem::path& file : report.unbuilt)
        std::cout << "note: " << file.string() << " is compiled by no target of this build; not checked\n";
    for (const std::string& violation : report.violations)
        std::cout << violation << "\n";
    for (const std::string& cycle : report.cycles)
        std::cout << cycle << "\n";
    for (const std::string& reach : report.storeReaches)
        std::cout << reach << "\n";
    if (map.targets.empty() || report.filesChecked == 0) {
        std::cout << "nothing to check: " << map.targets.size() << " targets, " << report.filesChecked << " files\n";
        return 1;
    }
    std::cout << report.filesChecked << " files, " << map.targets.size() << " targets, "
              << report.violations.size() << " includes outside the declared dependencies, " << report.cycles.size()
              << " folder cycles, " << report.storeReaches.size() << " includes of database/ outside the store\n";
    return report.violations.empty() && report.cycles.empty() && report.storeReaches.empty() ? 0 : 1;
}
