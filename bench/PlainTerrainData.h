#pragma once
// The game data of a planet as plain terrain: the biomes of a data copy without their points of
// interest and terrain objects (heights, biomes, layers, ores, plants and caves stay). The first
// visit's benchmark sets it beside the full content; the smoke run of the benchmarks that
// generate a start planet's first chunk through the real server starts from it, since content
// under the sanitizers costs minutes of processor time that the planet black boxes spend already.
#include <filesystem>
#include <regex>
#include <string>

#include "tests/support/SurfaceVisit.h"

namespace bench {

/// Removes every `<name ...>...</name>` element of `text`.
inline std::string WithoutElements(const std::string& text, const std::string& name) {
    return std::regex_replace(text, std::regex("<" + name + R"re([\s>][\s\S]*?</)re" + name + ">"), "");
}

/// The biomes of the data copy under `work` without their points of interest and terrain
/// objects. False when the data does not have them (another shape) or cannot be written.
inline bool StripContent(const std::filesystem::path& work) {
    const std::filesystem::path biomes = work / "data" / "biomes.xml";
    std::string text = ReadText(biomes);
    if (text.find("<objects>") == std::string::npos || text.find("<poi>") == std::string::npos)
        return false;
    text = WithoutElements(WithoutElements(text, "poi"), "objects");
    text = std::regex_replace(text, std::regex(R"re(\sNumPointsOfInterestPerSquareKM="[^"]*")re"), "");
    return SurfaceVisit::WriteText(biomes, text);
}

} // namespace bench
