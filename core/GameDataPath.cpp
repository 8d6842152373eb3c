#include "core/GameDataPath.h"

#include <algorithm>

#include "platform/FileSystem.h"

std::string ResolveGameDataFile(std::string_view dataFolder, std::string_view name) {
    if (name.empty() || name.find('\0') != std::string_view::npos)
        return {};
    std::string relative(name);
    for (char& c : relative)
        if (c == '\\')
            c = '/';
    for (size_t start = 0; start <= relative.size();) {
        const size_t end = std::min(relative.find('/', start), relative.size());
        const std::string_view part = std::string_view(relative).substr(start, end - start);
        if (part.empty() || part == "." || part == ".." || (start == 0 && part.find(':') != std::string_view::npos))
            return {};
        start = end + 1;
    }
    std::string path(dataFolder);
    path += relative;
    // A symbolic link inside the data folder must not lead out of it.
    std::string realFile, realFolder;
    if (platform::RealPath(path, realFile) != platform::SystemError::Success)
        return path;
    if (platform::RealPath(dataFolder.empty() ? std::string(".") : std::string(dataFolder), realFolder) !=
        platform::SystemError::Success)
        return {};
    if (realFolder.back() != '/')
        realFolder += '/';
    return realFile.starts_with(realFolder) ? path : std::string();
}
