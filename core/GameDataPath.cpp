#include "core/GameDataPath.h"

std::string ResolveGameDataFile(std::string_view dataFolder, std::string_view name) {
    if (name.empty() || name.find('\0') != std::string_view::npos)
        return {};
    if (name.size() >= 2 && name[1] == ':')
        return {};
    // Both separators count: the data files were written for systems that use either.
    std::string_view rest = name;
    while (true) {
        size_t end = rest.find_first_of("/\\");
        std::string_view part = rest.substr(0, end);
        if (part.empty() || part == "." || part == "..")
            return {};
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    std::string path(dataFolder);
    path += name;
    return path;
}
