/*
 * Turns a biome XML document into records in the shared table and answers lookups on them.
 * LoadBiomeFile first indexes the named ore lists, then passes one biome element at a time to
 * ReadBiome, which starts from the base material description, adds ranges, ores, points of
 * interest and noise layers, and stores the result under name and version. The ore index holds
 * nodes of the parsed document, so it can be used only while that document lives. Loading writes
 * the table without a lock and has to finish before other threads call Find.
 */
#include "terrain/planet/BiomeTable.h"

#include <pugixml.hpp>

#include <cmath>
#include <vector>

#include "core/Log.h"
#include "core/MathHelpers.h"
#include "core/NumberText.h"

namespace {

// The fallback applies only when the attribute is absent. An attribute that is present but holds
// no number yields whatever ReadLeadingDouble makes of it.
double BiomeFileDouble(pugi::xml_node element, const char* name, double fallback) {
    const pugi::xml_attribute attribute = element.attribute(name);
    return attribute ? ReadLeadingDouble(attribute.value()) : fallback;
}

// Appends to `ores` without clearing it, so several ore elements in one biome add up.
void ReadBiomeOres(pugi::xml_node list, std::vector<BiomeOre>& ores) {
    for (pugi::xml_node entry : list.children()) {
        if (entry.type() != pugi::node_element) continue;
        BiomeOre ore;
        ore.OreId = static_cast<uint8_t>(entry.attribute("ID").as_uint(0));
        ore.MinDepth = static_cast<uint16_t>(entry.attribute("MinDepth").as_uint(0));
        ore.MaxDepth = static_cast<uint16_t>(entry.attribute("MaxDepth").as_uint(65535));
        ore.MinLevel = static_cast<uint8_t>(entry.attribute("MinLevel").as_uint(0));
        ore.MaxLevel = static_cast<uint8_t>(entry.attribute("MaxLevel").as_uint(255));
        ore.Probability = BiomeFileDouble(entry, "Probability", 0.0);
        // Probability defaults to 0 here, so an entry that leaves it out is dropped, just like one
        // without an ID.
        if (ore.Probability > 0.0 && ore.OreId != 0) ores.push_back(ore);
    }
}

// Unlike ores, a point of interest without a Probability is kept with weight 1. The weights stay
// raw here; ReadBiome scales them once all lists of the biome are in.
void ReadBiomePointsOfInterest(pugi::xml_node list, std::vector<BiomePointOfInterest>& points) {
    static const std::map<std::string_view, uint32_t> kAreas = {{"OnLand", BiomePointOfInterest::OnLand},
                                                                {"OnShore", BiomePointOfInterest::OnShore},
                                                                {"OnLiquid", BiomePointOfInterest::OnLiquid},
                                                                {"UnderLiquid", BiomePointOfInterest::UnderLiquid},
                                                                {"Any", BiomePointOfInterest::Any}};
    for (pugi::xml_node entry : list.children()) {
        if (entry.type() != pugi::node_element) continue;
        BiomePointOfInterest poi;
        poi.Id = entry.attribute("ID").as_ullong(0);
        poi.Probability = BiomeFileDouble(entry, "Probability", 1.0);
        poi.Diameter = entry.attribute("Diameter").as_uint(1);
        poi.MaxGradient = static_cast<uint16_t>(entry.attribute("MaxGradient").as_uint(2));
        poi.RequireSameBiome = entry.attribute("RequireSameBiome").as_bool(true);
        poi.AllowCaves = entry.attribute("AllowCaves").as_bool(false);
        if (const pugi::xml_attribute area = entry.attribute("Area")) {
            const auto found = kAreas.find(area.value());
            // An unknown area name leaves the record's default Area in place and does not drop the
            // entry.
            if (found != kAreas.end()) poi.Area = found->second;
        }
        poi.MinHeight = static_cast<int16_t>(entry.attribute("MinHeight").as_int(-32768));
        poi.MaxHeight = static_cast<int16_t>(entry.attribute("MaxHeight").as_int(32767));
        poi.MinOffsetToGround = static_cast<uint16_t>(entry.attribute("MinOffsetToGround").as_uint(0));
        poi.MaxOffsetToGround = static_cast<uint16_t>(entry.attribute("MaxOffsetToGround").as_uint(0));
        if (poi.Probability > 0.0 && poi.Id != 0) points.push_back(poi);
    }
}

// The layer is stored by the wavelength of its finest octave, not the one written in the file. The
// defaults, 4 with 2 octaves, become 4 / 2 = 2.
BiomeNoiseLayer ReadBiomeNoiseLayer(pugi::xml_node element, const std::string& biomeName) {
    BiomeNoiseLayer layer;
    layer.WaveLength = element.attribute("WaveLength").as_uint(4);
    layer.Octaves = element.attribute("Octaves").as_uint(2);
    layer.Seed = element.attribute("Seed").as_uint(0);
    if (const pugi::xml_attribute type = element.attribute("Type")) {
        if (std::string_view(type.value()) == "Perlin") layer.Type = BiomeNoiseLayer::kTypePerlin;
        else if (std::string_view(type.value()) == "Cellular") layer.Type = BiomeNoiseLayer::kTypeCellular;
    }
    if (layer.WaveLength == 0) {
        // The octave count is limited by the halvings of the wavelength; 0 has none to halve.
        Log(LOGFILE_INITIALIZATION, LOG_WARNING, "Biome \"", biomeName, "\": noise WaveLength 0 is taken as 1.");
        layer.WaveLength = 1;
    }
    // Each octave after the first halves the wavelength, which may not fall below 1. WaveLength
    // 100 with 10 octaves has log2 of about 6.64, less than 9, so the octaves drop to 7 and the
    // stored wavelength is 100 / 64 = 1. An octave count of 0 wraps in the unsigned subtraction
    // and ends at the same maximum. The limit also keeps the shift below at 31 or less.
    const double halvings = std::log2(static_cast<double>(layer.WaveLength));
    if (halvings < static_cast<double>(layer.Octaves - 1u)) layer.Octaves = static_cast<uint32_t>(std::floor(halvings + 1.0));
    layer.WaveLength = static_cast<uint32_t>(layer.WaveLength / (uint64_t{1} << (layer.Octaves - 1u)));
    return layer;
}

// With both bounds given the centre is their integer mean: 10 and 25 give 17. With one given, it
// moves from that bound towards the other by at most 10 without passing it: a lone maximum of 50
// gives 40 when the record's minimum is 20, and 45 when it is 45. With none given it is 0.
uint32_t BiomeTemperatureCentre(const Biome_t& biome, uint32_t given, uint32_t sum) {
    if (given == 0) return 0;
    uint32_t t = sum / given;
    if (given == 1 && biome.MinTemperature < t) t -= std::min(t - biome.MinTemperature, 10u);
    else if (given == 1 && t < biome.MaxTemperature) t += std::min(biome.MaxTemperature - t, 10u);
    return t;
}

void ReadBiome(pugi::xml_node element, const std::map<std::string, pugi::xml_node, std::less<>>& namedOres,
               BiomeTable& table, BiomeItemLookup items) {
    const std::string name = element.attribute("Name").value();
    const uint32_t version = element.attribute("Version").as_uint(0);
    bool valid = false;
    BiomeBase_t base = BiomeBase_t::ReadFromXml(element, items, valid, name);
    // A base description that is not valid drops the whole biome before the table is touched.
    if (!valid) return;
    Biome_t biome(std::move(base));

    uint32_t given = 0, sum = 0;
    if (const pugi::xml_attribute a = element.attribute("MinTemperature")) {
        biome.MinTemperature = a.as_uint();
        ++given;
    }
    if (const pugi::xml_attribute a = element.attribute("MaxTemperature")) {
        biome.MaxTemperature = a.as_uint();
        ++given;
    }
    if (biome.MaxTemperature < biome.MinTemperature) {
        Log(LOGFILE_INITIALIZATION, LOG_WARNING, "Biome \"", name, "\": MaxTemperature ", biome.MaxTemperature,
            " is below MinTemperature ", biome.MinTemperature, " and is raised to it.");
        biome.MaxTemperature = biome.MinTemperature;
    }
    // Summed only after the repair above, so that the centre uses the raised maximum. A minimum of
    // 30 with a maximum of 20 sums to 60 and centres on 30; the raw values would centre on 25,
    // below the minimum.
    if (element.attribute("MinTemperature")) sum += biome.MinTemperature;
    if (element.attribute("MaxTemperature")) sum += biome.MaxTemperature;
    biome.MinHeight = static_cast<int16_t>(element.attribute("MinHeight").as_int(-32768));
    biome.MaxHeight = static_cast<int16_t>(element.attribute("MaxHeight").as_int(32767));
    biome.MinGradient = element.attribute("MinGradient").as_uint(0);
    biome.MaxGradient = element.attribute("MaxGradient").as_uint(4294967295u);
    biome.AllowPlayerSpawning = element.attribute("AllowPlayerSpawning").as_bool(true);
    // Rounding up keeps a small count from vanishing: the default 8 becomes 2, and 1 stays 1.
    biome.PointsOfInterestPerBigChunk =
        DivideRoundUp(element.attribute("NumPointsOfInterestPerSquareKM").as_uint(8), 4);

    // Repeated ore, point of interest and noise elements accumulate in document order, while a
    // repeated height element replaces the formula before it.
    for (pugi::xml_node child : element.children()) {
        const std::string_view kind = child.name();
        if (kind == "ores") {
            pugi::xml_node list = child;
            if (const pugi::xml_attribute listName = child.attribute("Name")) {
                // A known name replaces the element's own children with the shared list. An
                // unknown name falls back to the children, if there are some.
                const auto named = namedOres.find(std::string_view(listName.value()));
                if (named != namedOres.end()) list = named->second;
            }
            ReadBiomeOres(list, biome.Ores);
        } else if (kind == "poi") {
            ReadBiomePointsOfInterest(child, biome.PointsOfInterest);
        } else if (kind == "height") {
            biome.HeightFormula = child.attribute("Value").value();
        } else if (kind == "noise") {
            biome.NoiseLayers.push_back(ReadBiomeNoiseLayer(child, name));
        }
    }
    biome.TemperatureCentre = BiomeTemperatureCentre(biome, given, sum);

    // Scales the weights to sum to 1, so weights 1 and 3 become 0.25 and 0.75. This needs the
    // points of all elements, hence its place after the loop. The total is 0 when there are no
    // points, since only positive weights are kept.
    double total = 0.0;
    for (const BiomePointOfInterest& poi : biome.PointsOfInterest) total += poi.Probability;
    if (total != 0.0)
        for (BiomePointOfInterest& poi : biome.PointsOfInterest) poi.Probability /= total;

    auto entry = table.biomes.find(std::string_view(name));
    if (entry == table.biomes.end()) entry = table.biomes.emplace(name, BiomeIdentifierWithVersions(name)).first;
    // A second record of the same name and version is parsed in full and then discarded here.
    entry->second.versions.try_emplace(version, std::move(biome));
}

} // namespace

const Biome_t* BiomeIdentifierWithVersions::FindVersion(uint32_t version) const {
    const auto found = versions.find(version);
    return found == versions.end() ? nullptr : &found->second;
}

BiomeTable& BiomeTable::Get() {
    static BiomeTable table;
    return table;
}

const BiomeIdentifierWithVersions* BiomeTable::Find(std::string_view name) const {
    const auto found = biomes.find(name);
    return found == biomes.end() ? nullptr : &found->second;
}

// Null covers both an unknown name and a known name without that version; callers who must tell
// them apart need the other overload.
const Biome_t* BiomeTable::Find(std::string_view name, uint32_t version) const {
    const BiomeIdentifierWithVersions* biome = Find(name);
    return biome ? biome->FindVersion(version) : nullptr;
}

bool LoadBiomeFile(const std::string& path, BiomeTable& table, BiomeItemLookup items) {
    pugi::xml_document document;
    if (!document.load_file(path.c_str())) return false;
    const pugi::xml_node root = document.document_element();
    std::map<std::string, pugi::xml_node, std::less<>> namedOres;
    // Collected in a pass of its own, so a biome may name a list that stands later in the file.
    // The first list of a name wins, and lists without a name are skipped.
    for (pugi::xml_node list : root.children("ores"))
        if (const pugi::xml_attribute name = list.attribute("Name")) namedOres.try_emplace(name.value(), list);
    for (pugi::xml_node biome : root.children("biome")) ReadBiome(biome, namedOres, table, items);
    return true;
}
