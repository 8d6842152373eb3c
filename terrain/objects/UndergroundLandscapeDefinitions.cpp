// The reader of "undergroundLandscape" definitions: their biomes, the biome table with its
// categories and transitions.
#include <cmath>

#include <pugixml.hpp>

#include "core/Host.h"
#include "core/Log.h"
#include "core/MathHelpers.h"
#include "formulas/CompiledFormula.h"
#include "items/ItemHandle.h"
#include "terrain/planet/BiomeHeight.h"
#include "terrain/objects/TerrainObjectHosts.h"
#include "terrain/objects/TerrainObjectPoIs.h"
#include "terrain/objects/TerrainObjectReaders.h"
#include "terrain/objects/TerrainObjectRegistries.h"
#include "terrain/objects/TerrainObjectValues.h"
#include "terrain/objects/UndergroundLandscape.h"
#include "terrain/planet/BiomeIdentifiers.h"

namespace {

using ObjectValues::Last;

SharedPointer<const Item> LandscapeBiomeItem(uint64_t id) {
    return Host<TerrainObjectDefinitionHost>::Get().GetItem(id);
}

void ReadLandscapePoIs(const pugi::xml_node& list, std::vector<BiomePointOfInterest>& points) {
    for (pugi::xml_node entry : list.children()) {
        if (entry.type() != pugi::node_element) continue;
        BiomePointOfInterest poi;
        poi.Id = ObjectValues::U64(Last(entry, "ID"), 0);
        for (pugi::xml_attribute a : entry.attributes()) {
            if (std::string_view(a.name()) != "Area") continue;
            static const char* const kAreas[] = {"OnLand", "OnShore", "OnLiquid", "UnderLiquid", "Any"};
            for (uint32_t code = 0; code < 5; ++code)
                if (std::string_view(a.value()) == kAreas[code]) poi.Area = code;
        }
        poi.Diameter = ObjectValues::U32(Last(entry, "Diameter"), 1);
        if (auto a = Last(entry, "MinHeight")) poi.MinHeight = int16_t(RulesData::ToI32(a.value()));
        if (auto a = Last(entry, "MaxHeight")) poi.MaxHeight = int16_t(RulesData::ToI32(a.value()));
        poi.MinOffsetToGround = uint16_t(ObjectValues::U32(Last(entry, "MinOffsetToGround"), 0));
        poi.MaxOffsetToGround = uint16_t(ObjectValues::U32(Last(entry, "MaxOffsetToGround"), 0));
        poi.MaxGradient = uint16_t(ObjectValues::U32(Last(entry, "MaxGradient"), 2));
        poi.RequireSameBiome = ObjectValues::Bool(Last(entry, "RequireSameBiome"), true);
        poi.AllowCaves = ObjectValues::Bool(Last(entry, "AllowCaves"), false);
        poi.Probability = ObjectValues::Double(Last(entry, "Probability"), 1.0);
        if (poi.Probability > 0 && poi.Id != 0) points.push_back(poi);
    }
}

// False for a wavelength of 0, which has no octave to halve.
bool ReadLandscapeNoise(const pugi::xml_node& element, BiomeNoiseLayer& layer) {
    layer.Octaves = ObjectValues::U32(Last(element, "Octaves"), 2);
    layer.WaveLength = ObjectValues::U32(Last(element, "WaveLength"), 4);
    layer.Seed = ObjectValues::U32(Last(element, "Seed"), 0);
    for (pugi::xml_attribute a : element.attributes()) {
        if (std::string_view(a.name()) != "Type") continue;
        if (std::string_view(a.value()) == "Perlin") layer.Type = BiomeNoiseLayer::kTypePerlin;
        else if (std::string_view(a.value()) == "Cellular") layer.Type = BiomeNoiseLayer::kTypeCellular;
    }
    if (layer.WaveLength == 0) return false;
    const double halvings = std::log2(double(layer.WaveLength));
    if (halvings < double(uint32_t(layer.Octaves - 1u))) layer.Octaves = uint32_t(std::trunc(halvings + 1.0));
    layer.WaveLength = uint32_t(layer.WaveLength / (uint64_t{1} << (layer.Octaves - 1u)));
    return true;
}

std::vector<std::string> SplitLandscapeNames(std::string_view text) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        parts.emplace_back(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (comma == std::string_view::npos) return parts;
        start = comma + 1;
    }
}

struct LandscapeWorkingBiome_t {
    bool listed = false;
    std::vector<uint64_t> categories;
};

struct LandscapeTransition_t {
    uint8_t Priority = 0, Size = 1;
    std::string biome;
};

} // namespace

TerrainObjectUndergroundLandscape::TerrainObjectUndergroundLandscape(
    uint64_t id, std::map<std::string, std::shared_ptr<BiomeIdentifierSingle>> biomes, UndergroundBiomeTable_t table,
    bool extendDown, int16_t distanceToSurface, double diameterMin, double diameterMax)
    : TerrainObjectPoI(id, {}), biomes(std::move(biomes)), table(std::move(table)), extendDown(extendDown),
      distanceToSurface(distanceToSurface), diameterMin(diameterMin), diameterMax(diameterMax) {
    for (const auto& [name, biome] : this->biomes) RegisterTerrainObjectBiome(biome);
}

SharedPointer<const TerrainObject> ReadUndergroundLandscapeTerrainObject(const pugi::xml_node& element, uint64_t id,
                                                                         TerrainObjectReadContext_t&) {
    double min = 50.0, max = 100.0;
    bool extendDown = false;
    int16_t distanceToSurface = 50;
    std::map<std::string, std::shared_ptr<BiomeIdentifierSingle>> identifiers;
    for (pugi::xml_node child : element.children()) {
        const std::string_view name = child.name();
        if (name == "diameter") {
            min = ObjectValues::Double(Last(child, "Min"), min);
            max = ObjectValues::Double(Last(child, "Max"), max);
        } else if (name == "extendDown") {
            extendDown = true;
        } else if (name == "distanceToSurface") {
            distanceToSurface = int16_t(RulesData::ToI32(ObjectValues::Text(child)));
        } else if (name == "biome") {
            const std::string biomeName = ObjectValues::String(Last(child, "Name"));
            const std::string fullName = "TerrainObject." + std::to_string(id) + ".Biome." + biomeName;
            bool valid = false;
            BiomeBase_t base = BiomeBase_t::ReadFromXml(child, &LandscapeBiomeItem, valid, fullName);
            if (!valid) continue;
            Biome_t biome(std::move(base));
            biome.MinHeight = biome.MaxHeight = 0;
            biome.MinGradient = biome.MaxGradient = biome.MinTemperature = biome.MaxTemperature = 0;
            biome.TemperatureCentre = 100000;
            biome.AllowPlayerSpawning = false;
            // Counted per square kilometre in the file, kept per big chunk as for planet biomes.
            biome.PointsOfInterestPerBigChunk =
                DivideRoundUp(ObjectValues::U32(Last(child, "NumPointsOfInterestPerSquareKM"), 8), 4);
            for (pugi::xml_node part : child.children()) {
                const std::string_view kind = part.name();
                if (kind == "poi") {
                    ReadLandscapePoIs(part, biome.PointsOfInterest);
                } else if (kind == "height") {
                    biome.HeightFormula = ObjectValues::String(Last(part, "Value"));
                } else if (kind == "noise") {
                    BiomeNoiseLayer layer;
                    if (!ReadLandscapeNoise(part, layer)) {
                        Log(LOGFILE_INITIALIZATION, LOG_WARNING, "Terrain object ID=", id, ": Biome \"", biomeName,
                            "\" has a noise with a WaveLength of 0.");
                        return nullptr;
                    }
                    biome.NoiseLayers.push_back(layer);
                }
            }
            double total = 0;
            for (const auto& poi : biome.PointsOfInterest) total += poi.Probability;
            if (total != 0)
                for (auto& poi : biome.PointsOfInterest) poi.Probability /= total;
            if (!identifiers.count(biomeName))
                identifiers.emplace(biomeName, std::make_shared<BiomeIdentifierSingle>(fullName, std::move(biome)));
        }
    }

    // Second pass: which biomes are listed, their categories and the transitions.
    std::map<std::string, LandscapeWorkingBiome_t> working;
    std::map<std::string, uint64_t> categoryIndex;
    std::vector<std::string> categories;
    std::map<std::string, std::map<std::string, LandscapeTransition_t>> transitions; ///< from, to ("" any)
    const auto readCategories = [&](const pugi::xml_node& node, LandscapeWorkingBiome_t& biome) {
        for (pugi::xml_node category : node.children("category")) {
            const std::string text = ObjectValues::Text(category);
            auto [it, added] = categoryIndex.emplace(text, categories.size());
            if (added) categories.push_back(text);
            biome.categories.push_back(it->second);
        }
    };
    for (pugi::xml_node child : element.children()) {
        const std::string_view name = child.name();
        if (name != "biomes" && name != "biomeTransition") continue;
        for (pugi::xml_node entry : child.children()) {
            if (entry.type() != pugi::node_element) continue;
            const std::string biomeName = ObjectValues::String(Last(entry, "Name"));
            if (!identifiers.count(biomeName)) continue;
            LandscapeWorkingBiome_t& biome = working[biomeName];
            if (name == "biomes") biome.listed = true;
            readCategories(entry, biome);
            if (name == "biomes") continue;
            for (pugi::xml_node transition : entry.children("transition")) {
                LandscapeTransition_t t;
                t.Size = uint8_t(std::min<uint32_t>(ObjectValues::U32(Last(transition, "Size"), 1), 8));
                t.Priority = uint8_t(std::min<uint32_t>(ObjectValues::U32(Last(transition, "Priority"), 0), 255));
                t.biome = biomeName;
                for (const std::string& from : SplitLandscapeNames(Last(transition, "From").value())) {
                    if (!identifiers.count(from)) continue;
                    working[from];
                    for (const std::string& to : SplitLandscapeNames(Last(transition, "To").value())) {
                        std::string target;
                        if (!to.empty() && to != "*") {
                            if (!identifiers.count(to)) continue;
                            working[to];
                            target = to;
                        }
                        transitions[from].emplace(target, t);
                    }
                }
            }
        }
    }

    UndergroundBiomeTable_t table;
    std::map<std::string, uint16_t> index;
    for (bool listed : {true, false})
        for (const auto& [biomeName, biome] : working)
            if (biome.listed == listed) index.emplace(biomeName, uint16_t(index.size()));
    for (const auto& [biomeName, biome] : working) table.listedCount += biome.listed ? 1 : 0;
    if (identifiers.empty() || table.listedCount == 0 || !(min <= max) || !(min > 10)) return nullptr;
    // The side (twice the diameter, in cells) sizes several N x N arrays of the landscape's shape.
    if (!(2 * max <= double(kMaxLandscapeSide))) {
        Log(LOGFILE_INITIALIZATION, LOG_WARNING, "Terrain object ID=", id, ": diameter Max ", max,
            " is above the largest underground landscape (", kMaxLandscapeSide / 2, "); the definition is refused.");
        return nullptr;
    }
    table.categories = categories;
    Biome_t::FormulaNames_t categoryNames, biomeNames;
    for (const auto& [category, i] : categoryIndex) categoryNames.emplace(category, i);
    for (const auto& [biomeName, i] : index) biomeNames.emplace(biomeName, i);
    table.biomes.resize(index.size());
    for (const auto& [biomeName, i] : index) {
        UndergroundBiomeTable_t::Entry_t& entry = table.biomes[i];
        entry.biome = identifiers.at(biomeName);
        entry.heightFormula = entry.biome->GetFullBiome().GetHeightFormula2D(categoryNames, biomeNames);
        entry.categories = working.at(biomeName).categories;
    }
    for (const auto& [from, targets] : transitions) {
        UndergroundBiomeTable_t::TransitionsFrom_t& entry = table.transitions[index.at(from)];
        for (const auto& [to, t] : targets) {
            const uint16_t toIndex = to.empty() ? UndergroundBiomeTable_t::kAnyBiome : index.at(to);
            const uint16_t biomeIndex = t.biome.empty() ? UndergroundBiomeTable_t::kAnyBiome : index.at(t.biome);
            entry.to.emplace(toIndex, UndergroundBiomeTable_t::Transition_t{t.Priority, t.Size, biomeIndex});
            entry.largestSize = std::max(entry.largestSize, t.Size);
        }
    }
    return SharedPointer<const TerrainObject>(new TerrainObjectUndergroundLandscape(
        id, std::move(identifiers), std::move(table), extendDown, distanceToSurface, min, max));
}
