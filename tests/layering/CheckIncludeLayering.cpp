// Runs the include check under CTest: CheckIncludeLayering <layer map> <source root>.
// Exits 1 on a missing dependency edge, a cycle between top-level folders, or when the map or the tree holds nothing to check.
#include <iostream>

#include "IncludeLayering.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: CheckIncludeLayering <layer map> <source root>\n";
        return 2;
    }
    LayerMap_t map;
    std::string error;
    if (!ReadLayerMap(argv[1], map, error)) {
        std::cerr << error << "\n";
        return 1;
    }
    const LayeringReport_t report = CheckIncludeLayering(map, argv[2]);
    for (const std::filesystem::path& file : report.unbuilt)
        std::cout << "note: " << file.string() << " is compiled by no target of this build; not checked\n";
    for (const std::string& violation : report.violations)
        std::cout << violation << "\n";
    for (const std::string& cycle : report.cycles)
        std::cout << cycle << "\n";
    if (map.targets.empty() || report.filesChecked == 0) {
        std::cout << "nothing to check: " << map.targets.size() << " targets, " << report.filesChecked << " files\n";
        return 1;
    }
    std::cout << report.filesChecked << " files, " << map.targets.size() << " targets, "
              << report.violations.size() << " includes outside the declared dependencies, " << report.cycles.size()
              << " folder cycles\n";
    return report.violations.empty() && report.cycles.empty() ? 0 : 1;
}
