/*
 * Reads "characters.xml" into one process-wide registry of NPC and playable species and answers
 * lookups by id or faction from it. Initialize walks the elements once: a reader builds each
 * species, registers it and writes NPC habitats straight into the spawn vectors of the biome
 * tables. Habitats naming a biome that is not in those tables become closures in the caller's
 * list, to be run once the terrain objects are loaded. The biome, planet type and ability tables
 * must therefore be filled before Initialize, and the lookups give full answers only after it.
 */
#include "world/npcs/definitions/Species.h"

#include <algorithm>
#include <memory>
#include <string_view>
#include <utility>

#include <pugixml.hpp>

#include "core/Host.h"
#include "core/Log.h"
#include "formulas/LoaderHelpers.h"
#include "rules/Ability.h"
#include "rules/DataValues.h"
#include "terrain/VoxelModel.h"
#include "terrain/objects/TerrainObjectCatalog.h"
#include "terrain/planet/BiomeTable.h"
#include "terrain/planet/PlanetType.h"
#include "world/npcs/definitions/AiDefinition.h"

namespace {

using SpawnEntry_t = BiomeBase_t::SpeciesSpawn_t;

struct SpeciesRegistry {
    std::unordered_map<uint64_t, SharedPointer<Species>> species;
    std::unordered_map<uint64_t, std::vector<SharedPointer<const Species>>> playableByFaction;
    /// The NPC species that give a "FactionID", by it, in file order (the followers' pool).
    std::unordered_map<uint64_t, std::vector<uint64_t>> npcByFaction;
    // Kept after loading because GetModel resolves model files against it later.
    std::string dataFolder = "data/";
};

// Written on the start-up thread only; read-only afterwards.
SpeciesRegistry& SpeciesTable() {
    static SpeciesRegistry registry;
    return registry;
}

// A habitat entry whose biome was not known while the species loaded.
struct PendingHabitat_t {
    // Complete with the species id, so the deferred check can copy it into a biome without looking
    // the species up again.
    SpawnEntry_t entry;
    std::string biome;
    bool underground = false;
    bool herd = false;
};

// Least sum of planet type weights for a playable species. The error text in ReadPlayable spells
// the number out, so the two must change together.
constexpr double kMinPlayableSpawnProbability = 0.001;

std::string SpeciesContext(uint64_t id) { return "Species ID=" + std::to_string(id); }

// The spawn vector of `biome` that an entry with these flags goes into; null when the biome
// holds no underground vectors and the entry wants one.
std::vector<SpawnEntry_t>* SpeciesSpawnList(BiomeBase_t& biome, bool underground, bool herd) {
    // The surface vectors belong to the base class, so this branch works for every biome; only
    // Biome_t has underground ones, which is why the cast below is needed.
    if (!underground)
        return herd ? &biome.SurfaceHerdSpecies : &biome.SurfaceSpecies;
    auto* planetBiome = dynamic_cast<Biome_t*>(&biome);
    if (!planetBiome)
        return nullptr;
    return herd ? &planetBiome->UndergroundHerdSpecies : &planetBiome->UndergroundSpecies;
}

// The body of a deferred check: the pending entries into the biomes of terrain objects, up to
// the first name no terrain object provides.
void CheckSpeciesBiomes(const std::vector<PendingHabitat_t>& pending, uint64_t id) {
    // Fetched when the check runs, not when it is queued, so the host need not be installed while
    // the species load.
    TerrainObjectCatalogHost& objects = Host<TerrainObjectCatalogHost>::Get();
    for (const PendingHabitat_t& p : pending) {
        BiomeBase_t* biome = objects.FindObjectBiome(p.biome);
        if (!biome) {
            Log(LOGFILE_INITIALIZATION, LOG_WARNING, SpeciesContext(id), ": Cannot find biome \"", p.biome, "\".");
            // Ends the whole check, not just this entry: with biomes A known, B unknown and C
            // known, only A receives its entry.
            return;
        }
        std::vector<SpawnEntry_t>* list = SpeciesSpawnList(*biome, p.underground, p.herd);
        if (!list) {
            Log(LOGFILE_INITIALIZATION, LOG_WARNING, SpeciesContext(id), ": Biome \"", p.biome,
                "\" does not support underground species.");
            // Unlike an unknown name, a biome without underground vectors costs only this one
            // entry.
            continue;
        }
        list->push_back(p.entry);
    }
}

// Written as "above 0 or else 0" so that NaN, which fails the comparison, also becomes 0.
double NotBelowZero(double value) { return value > 0.0 ? value : 0.0; }

SpawnEntry_t ReadSpeciesSpawn(pugi::xml_node biome, uint64_t speciesId) {
    SpawnEntry_t entry;
    entry.speciesId = speciesId;
    const std::string_view strength = biome.attribute("Strength").value();
    // A missing attribute or any other word falls through to 0.
    entry.strength = strength == "Elite" ? 4 : strength == "Boss" ? 8 : strength == "Weak" ? 12 : 0;
    entry.density = NotBelowZero(RulesData::Double(biome.attribute("Density"), 1.0));
    entry.health = NotBelowZero(RulesData::Double(biome.attribute("Health"), 1.0));
    entry.probability = NotBelowZero(RulesData::Double(biome.attribute("Probability"), 1.0));
    // The defaults are the extremes of the types, so a limit that is not given excludes nothing.
    entry.minHeight = biome.attribute("MinHeight").as_int(INT32_MIN);
    entry.maxHeight = biome.attribute("MaxHeight").as_int(INT32_MAX);
    entry.maxGradient = biome.attribute("MaxGradient").as_uint(UINT32_MAX);
    return entry;
}

// The flag bits of a "Movement" or "Spawn" text: words between '|', blanks around them ignored.
uint8_t ReadSpeciesFlagWords(std::string_view text, std::initializer_list<std::pair<std::string_view, uint8_t>> words) {
    // Example with the movement words: "Walking | Flying" gives the pieces "Walking" (1) and
    // "Flying" (4), so the result is 5. Unknown words add no bit, and an empty text gives 0.
    uint8_t flags = 0;
    while (true) {
        const size_t bar = text.find('|');
        // Without a further bar the length is npos, and substr then takes the rest of the text as
        // the last piece.
        std::string_view piece = text.substr(0, bar);
        while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t'))
            piece.remove_prefix(1);
        while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t'))
            piece.remove_suffix(1);
        for (const auto& [word, bit] : words)
            if (piece == word)
                flags |= bit;
        if (bar == std::string_view::npos)
            return flags;
        // After a trailing bar this leaves an empty text; the next pass finds no word in it and
        // returns.
        text.remove_prefix(bar + 1);
    }
}

// The children both kinds of species read alike; any other child is passed over.
void ReadCommonSpeciesChild(pugi::xml_node child, Species& species, const std::string& context) {
    const std::string_view kind = child.name();
    if (kind == "npcAbilities") {
        // Set only when the attribute is present, so among several "npcAbilities" children the
        // last one with a "GetPhase" decides.
        if (pugi::xml_attribute phase = child.attribute("GetPhase"))
            species.getPhase = phase.value();
        AppendNpcAbilityRules(child, context, species.npcAbilities);
    } else if (kind == "buff") {
        // Walks the attributes instead of asking for "ID" by name, which would find only the first
        // when one element repeats it.
        for (pugi::xml_attribute a : child.attributes())
            if (std::string_view(a.name()) == "ID")
                species.buffs.insert(a.as_ullong());
    } else if (kind == "luaAttributes") {
        ReadAttributeMap(child, species.luaAttributes);
    }
}

class SpeciesReader {
public:
    // Keeps references only: the list and both tables must outlive the reader.
    SpeciesReader(std::vector<std::function<void()>>& deferred, BiomeTable& biomes, const PlanetTypeTables& planets)
        : deferred_(deferred), biomes_(biomes), planets_(planets) {}

    // False when the reading must end (a playable species without enough planet types).
    bool Read(pugi::xml_node element) {
        // A missing or non-numeric id reads as 0; such an element is passed over and loading goes
        // on.
        const uint64_t id = element.attribute("ID").as_ullong();
        if (id == 0)
            return true;
        const std::string_view kind = element.name();
        if (kind == "npc")
            ReadNpc(element, id);
        else if (kind == "playableSpecies")
            return ReadPlayable(element, id);
        return true;
    }

private:
    static void ReadCommon(pugi::xml_node element, uint64_t id, Species& species) {
        // Absent attributes leave empty names, scale 1 and AI id 0. The file name stays relative
        // here, and GetModel adds the folder.
        species.ID = id;
        species.name = element.attribute("Name").value();
        species.fileName = element.attribute("FileName").value();
        species.scale = element.attribute("Scale").as_float(1.0f);
        species.aiID = element.attribute("AI").as_ullong();
        species.modelVariations = ModelVariationSlot::Load(element, {});
    }

    void ReadNpc(pugi::xml_node element, uint64_t id) {
        auto species = std::make_unique<NpcSpecies>();
        ReadCommon(element, id, *species);
        const std::string context = SpeciesContext(id);
        const std::string_view attitude = element.attribute("Attitude").value();
        // Any other text, or none, leaves the default attitude of NpcSpecies in place.
        if (attitude == "Friendly")
            species->attitude = 0;
        else if (attitude == "Neutral")
            species->attitude = 1;
        else if (attitude == "Hostile")
            species->attitude = 2;
        // Movement uses the low four bits and spawn the high four, and each attribute replaces
        // only its own half. Flags 0x11 with "Flying" become 0x14; without the attribute the
        // default half stays.
        if (pugi::xml_attribute a = element.attribute("Movement"))
            species->flags = uint8_t((species->flags & 0xF0) |
                                     ReadSpeciesFlagWords(a.value(), {{"Walking", 1}, {"Swimming", 2}, {"Flying", 4}}));
        // An attribute that is present but names no known word clears its half: 0x11 with an empty
        // text becomes 0x01.
        if (pugi::xml_attribute a = element.attribute("Spawn"))
            species->flags = uint8_t((species->flags & 0x0F) |
                                     ReadSpeciesFlagWords(a.value(), {{"Ground", 0x10}, {"Liquid", 0x20}, {"Air", 0x40}}));
        std::vector<PendingHabitat_t> pending;
        // Shared by all "habitat" children of the element, so a biome named again in a later one
        // is still recognised.
        std::set<std::pair<std::string, bool>> seen;
        for (pugi::xml_node child : element.children()) {
            if (child.type() != pugi::node_element)
                continue;
            // Several "habitat" children add up, whereas a later "loot" child replaces the list of
            // an earlier one.
            const std::string_view name = child.name();
            if (name == "habitat")
                ReadHabitat(child, id, seen, pending);
            else if (name == "loot")
                species->loot = LootTable::ParseLootList(child);
            else
                ReadCommonSpeciesChild(child, *species, context);
            // Both parsers are offered every child element, whichever branch above has already
            // handled it.
            ParseFollowerLimit(child, species->followerLimits);
            ParseImmunity(child, species->immunity);
        }
        // The first species of an id stays. The temporary SharedPointer owns the new object in
        // either case, so a rejected duplicate is released at the end of the statement.
        const bool added = SpeciesTable().species.try_emplace(id, SharedPointer<Species>(species.release())).second;
        // Requiring `added` keeps a repeated id from entering a faction pool twice, or entering a
        // second one.
        if (pugi::xml_attribute faction = element.attribute("FactionID"); faction && added)
            SpeciesTable().npcByFaction[faction.as_ullong()].push_back(id);
        // The closure runs after this function has returned, so it must own the entries and cannot
        // refer to the local vector.
        if (!pending.empty())
            deferred_.push_back([pending = std::move(pending), id] { CheckSpeciesBiomes(pending, id); });
    }

    void ReadHabitat(pugi::xml_node habitat, uint64_t id, std::set<std::pair<std::string, bool>>& seen,
                     std::vector<PendingHabitat_t>& pending) {
        for (pugi::xml_node biome : habitat.children("biome")) {
            PendingHabitat_t p{ReadSpeciesSpawn(biome, id), biome.attribute("Name").value(),
                               biome.attribute("Underground").as_bool(), biome.attribute("Herd").as_bool()};
            // The key is name and layer, without the herd flag: after a plain entry for the
            // surface of a biome, a herd entry for the same surface is skipped. The first one
            // decides.
            if (!seen.emplace(p.biome, p.underground).second)
                continue;
            auto known = biomes_.biomes.find(p.biome);
            if (known == biomes_.biomes.end()) {
                // Not reported yet, since the name may belong to a terrain object;
                // CheckSpeciesBiomes settles that later.
                pending.push_back(std::move(p));
                continue;
            }
            // Each version of the biome gets its own copy of the entry. The list is null only for
            // a biome without underground vectors, so a version must have them when the entry asks
            // for underground.
            for (auto& [version, variant] : known->second.versions)
                SpeciesSpawnList(variant, p.underground, p.herd)->push_back(p.entry);
        }
    }

    bool PlanetTypeExists(uint64_t planetType) const {
        // The table is grouped by file, so each group has to be searched.
        for (const auto& [file, types] : planets_.PlanetTypeTable)
            if (types.count(planetType))
                return true;
        return false;
    }

    // The weight of the planet type among those of the latest generation; 0 when it has none.
    double PlanetTypeProbability(uint64_t planetType) const {
        const auto& weights = planets_.PlanetTypeWeights;
        // Must come first, because rbegin of an empty map may not be dereferenced.
        if (weights.empty())
            return 0.0;
        // The last key holds the highest generation, so the walk from its lowest key to the end
        // stays within that generation. With keys (1,0,0), (2,0,1) and (2,3,0) it visits the last
        // two. The first weight found is returned; weights are not added up.
        const uint64_t latest = std::get<0>(weights.rbegin()->first);
        for (auto it = weights.lower_bound({latest, 0, 0}); it != weights.end(); ++it)
            if (auto found = it->second.find(planetType); found != it->second.end())
                return found->second;
        return 0.0;
    }

    bool ReadPlayable(pugi::xml_node element, uint64_t id) {
        auto species = std::make_unique<PlayableSpecies>();
        ReadCommon(element, id, *species);
        const std::string context = SpeciesContext(id);
        species->factionID = element.attribute("FactionID").as_ullong();
        double sum = 0.0;
        for (pugi::xml_node child : element.children()) {
            if (child.type() != pugi::node_element)
                continue;
            const std::string_view kind = child.name();
            if (kind == "habitat") {
                for (pugi::xml_node planetType : child.children("planetType"))
                    for (pugi::xml_attribute a : planetType.attributes()) {
                        // Each "ID" attribute counts, so one "planetType" element may carry
                        // several.
                        if (std::string_view(a.name()) != "ID")
                            continue;
                        const uint64_t type = a.as_ullong();
                        // Tested before the weight is added, so a type listed twice counts once in
                        // the sum.
                        if (species->planetTypes.count(type))
                            continue;
                        // An unknown type is left out with a warning and adds no weight; that
                        // alone does not end the loading.
                        if (!PlanetTypeExists(type)) {
                            Log(LOGFILE_INITIALIZATION, LOG_WARNING, context, ": Cannot find planet type \"", type,
                                "\".");
                            continue;
                        }
                        species->planetTypes.insert(type);
                        sum += PlanetTypeProbability(type);
                    }
            } else if (kind == "spaceship") {
                // The search drops repeated ids while the vector keeps the order of the file.
                for (pugi::xml_attribute a : child.attributes())
                    if (std::string_view(a.name()) == "ID" &&
                        std::find(species->spaceships.begin(), species->spaceships.end(), a.as_ullong()) ==
                            species->spaceships.end())
                        species->spaceships.push_back(a.as_ullong());
            } else if (kind == "vehicle") {
                // All bits set marks a missing id, which leaves 0 usable as a vehicle id. The
                // first vehicle given for a spawn point wins.
                const uint64_t vehicle = child.attribute("ID").as_ullong(~uint64_t(0));
                const std::string spawnPoint = child.attribute("InitialSpawnPointName").value();
                if (!spawnPoint.empty() && vehicle != ~uint64_t(0))
                    species->vehicles.try_emplace(spawnPoint, vehicle);
            } else if (kind == "ability") {
                // A name the ability loader does not know is skipped without a message, so
                // abilities must be loaded before species.
                if (SharedPointer<const Ability> ability = AbilityLoader::GetAbilityByName(child.attribute("Name").value())) {
                    SpeciesAbility_t granted;
                    granted.abilityId = ability->id;
                    granted.minLevel = uint8_t(child.attribute("MinLevel").as_int());
                    granted.autoFill = child.attribute("AutoFill").as_bool(false);
                    // Defaults to true: an ability counts as always known unless the file says
                    // otherwise.
                    granted.alwaysKnown = child.attribute("AutoLearn").as_bool(true);
                    species->abilities.push_back(granted);
                }
            } else {
                ReadCommonSpeciesChild(child, *species, context);
            }
            ParseFollowerLimit(child, species->followerLimits);
            ParseImmunity(child, species->immunity);
        }
        // Can be judged only after all children are read. Weights of 0.0004 and 0.0005 sum to
        // 0.0009 and are refused; so is a species without any known planet type. The false return
        // ends the whole load.
        if (sum < kMinPlayableSpawnProbability) {
            Log(LOGFILE_STARTUP, LOG_ERROR, context,
                ": The sum of the probabilities of the planet types on which this species can spawn must be at least "
                "0.001.");
            return false;
        }
        // Copied out before release() below, after which `species` is null.
        const uint64_t faction = species->factionID;
        SpeciesRegistry& registry = SpeciesTable();
        auto [entry, added] = registry.species.try_emplace(id, SharedPointer<Species>(species.release()));
        (void)added; // a repeated id adds its first definition to the faction again
        registry.playableByFaction[faction].push_back(entry->second);
        return true;
    }

    std::vector<std::function<void()>>& deferred_;
    BiomeTable& biomes_;
    const PlanetTypeTables& planets_;
};

// Null both for an unknown id and for an NPC species, which the cast rejects. The pointer holds no
// reference, so it is valid only while the registry keeps the species.
const PlayableSpecies* FindPlayableSpecies(uint64_t id) {
    const auto& species = SpeciesTable().species;
    auto found = species.find(id);
    return found == species.end() ? nullptr : dynamic_cast<const PlayableSpecies*>(found->second.get());
}

} // namespace

Species::~Species() = default;

bool Species::Initialize(std::vector<std::function<void()>>& deferredChecks, const std::string& dataFolder,
                         BiomeTable& biomes, const PlanetTypeTables& planetTypes) {
    // Stored even when the file then fails to load.
    SpeciesTable().dataFolder = dataFolder;
    pugi::xml_document document;
    // Folder and name are joined as they stand, so the folder must end in a slash.
    if (!document.load_file((dataFolder + "characters.xml").c_str()))
        return false;
    SpeciesReader reader(deferredChecks, biomes, planetTypes);
    // The first refusal stops the walk, but species registered before it stay, as do their spawn
    // entries and queued checks.
    for (pugi::xml_node element : document.child("characters").children())
        if (element.type() == pugi::node_element && !reader.Read(element))
            return false;
    return true;
}

bool Species::Initialize(std::vector<std::function<void()>>& deferredChecks) {
    // Works on the process-wide biome and planet type tables, which must already be loaded.
    return Initialize(deferredChecks, "data/", BiomeTable::Get(), PlanetTypeTables::Get());
}

SharedPointer<const Species> Species::GetSpecies(uint64_t id) {
    const auto& species = SpeciesTable().species;
    auto found = species.find(id);
    // The result shares ownership, so a caller's species survives ClearAll.
    return found == species.end() ? SharedPointer<const Species>() : SharedPointer<const Species>(found->second);
}

const std::unordered_map<uint64_t, std::vector<SharedPointer<const Species>>>& Species::GetPlayableByFaction() {
    return SpeciesTable().playableByFaction;
}

std::span<const uint64_t> Species::GetNpcSpeciesOfFaction(uint64_t factionId) {
    const auto& pools = SpeciesTable().npcByFaction;
    auto found = pools.find(factionId);
    // The span views the registry's own vector: it must not be held across ClearAll or further
    // loading. A faction without NPC species gives an empty span.
    return found == pools.end() ? std::span<const uint64_t>() : std::span<const uint64_t>(found->second);
}

// Empties the registry only. Spawn entries already written into biomes and checks already queued
// remain.
void Species::ClearAll() {
    SpeciesRegistry& registry = SpeciesTable();
    registry.species.clear();
    registry.playableByFaction.clear();
    registry.npcByFaction.clear();
    registry.dataFolder = "data/";
}

std::span<const SpeciesAbility_t> Species::GetPlayableAbilities(uint64_t speciesId) {
    const PlayableSpecies* species = FindPlayableSpecies(speciesId);
    // The view points into the species itself and ends with it, for example when DefinePlayable
    // replaces that id.
    return species ? std::span<const SpeciesAbility_t>(species->abilities) : std::span<const SpeciesAbility_t>();
}

uint64_t Species::GetAttribute(uint64_t speciesId, std::string_view name) {
    const PlayableSpecies* species = FindPlayableSpecies(speciesId);
    if (!species)
        return 0;
    // The attributes are the follower limits read from the file. An unknown species, an NPC and an
    // absent name all give 0, the same as a stored 0.
    auto found = species->followerLimits.find(std::string(name));
    return found == species->followerLimits.end() ? 0 : found->second;
}

std::optional<uint64_t> Species::GetPlayableFactionId(uint64_t speciesId) {
    const PlayableSpecies* species = FindPlayableSpecies(speciesId);
    // The optional tells an unknown or NPC species apart from a playable one whose faction id is
    // 0.
    return species ? std::optional<uint64_t>(species->factionID) : std::nullopt;
}

void Species::DefinePlayable(uint64_t speciesId, std::vector<SpeciesAbility_t> abilities,
                             std::map<std::string, uint64_t, std::less<>> attributes, uint64_t factionId) {
    auto species = new PlayableSpecies;
    species->ID = speciesId;
    species->abilities = std::move(abilities);
    species->followerLimits.insert(attributes.begin(), attributes.end());
    species->factionID = factionId;
    // Replaces an existing species of the id, where loading keeps the first. The faction list is
    // not touched, so GetPlayableByFaction does not show a species defined here.
    SpeciesTable().species.insert_or_assign(speciesId, SharedPointer<Species>(species));
}

void Species::ResetPlayable() { ClearAll(); }

SharedPointer<VoxelModel_t> Species::GetModel() const {
    if (fileName.empty())
        return {};
    // Uses the folder of the latest Initialize, or "data/" after ClearAll.
    return VoxelModel_t::LoadFromData(SpeciesTable().dataFolder, fileName, "characters.xml");
}

ModelVariationValue GetRandomModelVariation(const Species& species, XOrShift_RNG_64& rng) {
    ModelVariationValue value;
    uint64_t offset = 0;
    for (const ModelVariationSlot& slot : species.modelVariations) {
        uint64_t chosen = 0;
        // A slot with a fixed Value is not rolled and takes nothing from the generator; it still
        // goes through SetBits with 0. The test for emptiness also protects size() - 1 below from
        // wrapping around.
        if (!slot.Value && !slot.variations.empty()) {
            auto it = slot.variations.begin();
            // Both bounds are included: three variations draw 0, 1 or 2, and the iterator then
            // steps that far.
            std::advance(it, ptrdiff_t(UniformIntInRange(rng, 0, slot.variations.size() - 1)));
            chosen = it->first;
        }
        // SetBits leaves out a slot that would reach past the 128 bits of the value.
        slot.SetBits(value, offset, chosen);
        // Advances for every slot, rolled or not, so that positions depend on the slot widths
        // alone: widths 2 and 3 put the second slot at bit 2 and a third at bit 5.
        offset += slot.Bits;
    }
    return value;
}
