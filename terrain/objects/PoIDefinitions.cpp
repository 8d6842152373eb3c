// The readers of "combined", "village", "floatingIsland" and "dungeon" definitions.
#include <pugixml.hpp>

#include "core/Host.h"
#include "items/ItemHandle.h"
#include "terrain/objects/DungeonPart.h"
#include "terrain/objects/TerrainObjectHosts.h"
#include "terrain/objects/TerrainObjectPoIs.h"
#include "terrain/objects/TerrainObjectReaders.h"
#include "terrain/objects/TerrainObjectRegistries.h"
#include "terrain/objects/TerrainObjectValues.h"

namespace {

using ObjectValues::Last;

// A free function, so that its address can be given to BiomeBase_t::ReadFromXml as the item
// lookup.
SharedPointer<const Item> PoIBiomeItem(uint64_t id) { return Host<TerrainObjectDefinitionHost>::Get().GetItem(id); }

// For id 42 this is "TerrainObject.42.Biome". The reader and the constructor both build the name
// here, so the name used while parsing matches the registered one.
std::string FloatingIslandBiomeName(uint64_t id) { return "TerrainObject." + std::to_string(id) + ".Biome"; }

// Adds one element's content to `encounter`, which may already hold some from an earlier element
// of the same name. A repeated loot or hook element replaces the previous one.
void ReadDungeonEncounter(const pugi::xml_node& element, TerrainObjectDungeon::Encounter_t& encounter) {
    using Encounter = TerrainObjectDungeon::Encounter_t;
    // The position of a name here is its index in `functions` and `given`, so the order must match
    // the hook order that MakeEncounterHooks expects.
    static const char* const kHookElements[Encounter::kHookCount] = {"updatePlayer", "updateAlliedNPC", "update",
                                                                     "start",        "end",             "checkCompleted"};
    for (pugi::xml_node child : element.children()) {
        const std::string_view name = child.name();
        if (name == "loot") {
            encounter.loot = Host<TerrainObjectDefinitionHost>::Get().ParseLootList(child);
            continue;
        }
        for (uint32_t hook = 0; hook < Encounter::kHookCount; ++hook) {
            if (name != kHookElements[hook]) continue;
            encounter.functions[hook] = ObjectValues::String(Last(child, "Lua"));
            // Set even if the script is empty, which keeps a hook that is present but blank apart
            // from one that is absent.
            encounter.given[hook] = true;
        }
    }
}

} // namespace

TerrainObjectFloatingIsland::TerrainObjectFloatingIsland(uint64_t id, const BiomeBase_t& biome,
                                                         CombinedDefinition_t definition, double diameterMin,
                                                         double diameterMax, std::vector<uint64_t> poiIds)
    : TerrainObjectPoI(id, std::move(definition)),
      biome(std::make_shared<BiomeIdentifierSingleBase>(FloatingIslandBiomeName(id), biome)), diameterMin(diameterMin),
      diameterMax(diameterMax), poiIds(std::move(poiIds)) {
    // `this->` is needed because plain `biome` names the constructor's parameter, not the shared
    // member built from it. Construction therefore has a lasting effect outside the object, which
    // is why the reader validates the definition first.
    RegisterTerrainObjectBiome(this->biome);
}

SharedPointer<const TerrainObject> ReadCombinedTerrainObject(const pugi::xml_node& element, uint64_t id,
                                                             TerrainObjectReadContext_t& context) {
    CombinedDefinition_t definition;
    StageSettings_t stages;
    CombinedPartReader_t plainParts;
    // A plain part is described by its id and biome check alone, so the part's element is ignored.
    plainParts.make = [](uint64_t part, bool checkBiome, const pugi::xml_node&) {
        return std::make_shared<InternalObject_t>(part, checkBiome);
    };
    for (pugi::xml_node child : element.children()) {
        // Each child is offered to both readers, as neither call reports whether it recognised the
        // element.
        ReadCombinedDefinitionElement(child, definition, plainParts, context.speciesSpawnable);
        ReadStageSettingsElement(child, stages);
    }
    // A combined object keeps only its parts and object connections.
    definition.pathObjectIds.clear();
    // Clearing has to follow the loop, because the shared reader can fill these lists from the
    // element's children.
    definition.npcGroups.clear();
    // Also set after the loop, so it holds whatever was read. The other readers set their MaxCount
    // of 1 before the loop, where it is a starting value.
    definition.MaxCount = 0;
    return SharedPointer<const TerrainObject>(new TerrainObjectCombined(id, std::move(definition), std::move(stages)));
}

SharedPointer<const TerrainObject> ReadVillageTerrainObject(const pugi::xml_node& element, uint64_t id,
                                                            TerrainObjectReadContext_t& context) {
    CombinedDefinition_t definition;
    definition.MaxCount = 1;
    std::vector<TerrainObjectVillage::StructureSlot_t> slots;
    for (pugi::xml_node child : element.children()) {
        // Structures are handled here and kept from the shared reader; the other children go to it
        // with an empty part reader.
        if (std::string_view(child.name()) != "structure") {
            ReadCombinedDefinitionElement(child, definition, {}, context.speciesSpawnable);
            continue;
        }
        TerrainObjectVillage::StructureSlot_t slot;
        slot.Min = ObjectValues::U64(Last(child, "Min"), slot.Min);
        slot.Max = ObjectValues::U64(Last(child, "Max"), slot.Max);
        for (pugi::xml_node alternative : child.children("alternative")) {
            const uint64_t structure = ObjectValues::U64(Last(alternative, "ID"), 0);
            // An ID of 0 means missing or unusable, so such an alternative is skipped. The biome
            // check is on unless the definition turns it off.
            if (structure != 0)
                slot.alternatives.push_back({structure, ObjectValues::Bool(Last(alternative, "CheckBiome"), true)});
        }
        // Keeps Min <= Max by raising Max: Min 3 with Max 1 becomes 3 and 3.
        slot.Max = std::max(slot.Max, slot.Min);
        // A slot without a usable alternative is dropped, so a stored slot has at least one
        // structure to choose from.
        if (!slot.alternatives.empty()) slots.push_back(std::move(slot));
    }
    return SharedPointer<const TerrainObject>(new TerrainObjectVillage(id, std::move(definition), std::move(slots)));
}

SharedPointer<const TerrainObject> ReadFloatingIslandTerrainObject(const pugi::xml_node& element, uint64_t id,
                                                                   TerrainObjectReadContext_t& context) {
    CombinedDefinition_t definition;
    definition.MaxCount = 1;
    std::optional<BiomeBase_t> biome;
    double min = 50.0, max = 100.0;
    std::vector<uint64_t> pois;
    for (pugi::xml_node child : element.children()) {
        const std::string_view name = child.name();
        if (name == "biome") {
            bool valid = false;
            BiomeBase_t read = BiomeBase_t::ReadFromXml(child, &PoIBiomeItem, valid, FloatingIslandBiomeName(id));
            // The last valid biome wins; an invalid one leaves an earlier valid one in place.
            if (valid) biome = std::move(read);
        } else if (name == "poi") {
            // Each ID attribute of the element adds an entry. Zeros and repeats are not filtered
            // here.
            for (pugi::xml_attribute a : child.attributes())
                if (std::string_view(a.name()) == "ID") pois.push_back(ObjectValues::ToU64(a.value()));
        } else if (name == "diameter") {
            min = ObjectValues::Double(Last(child, "Min"), min);
            max = ObjectValues::Double(Last(child, "Max"), max);
        } else {
            ReadCombinedDefinitionElement(child, definition, {}, context.speciesSpawnable);
        }
    }
    // An island needs a valid biome and a diameter range above 10: a minimum of exactly 10 is
    // refused, as is 50 to 40. The comparisons are negated so that NaN, which compares false, is
    // refused too. Callers must expect null from this reader.
    if (!biome || !(min <= max) || !(min > 10)) return nullptr;
    return SharedPointer<const TerrainObject>(
        new TerrainObjectFloatingIsland(id, *biome, std::move(definition), min, max, std::move(pois)));
}

SharedPointer<const TerrainObject> ReadDungeonTerrainObject(const pugi::xml_node& element, uint64_t id,
                                                            TerrainObjectReadContext_t& context) {
    CombinedDefinition_t definition;
    definition.MaxCount = 1;
    StageSettings_t stages;
    std::map<std::string, TerrainObjectDungeon::Encounter_t> encounters;
    const CombinedPartReader_t dungeonParts = MakeDungeonPartReader(context.item);
    for (pugi::xml_node child : element.children()) {
        ReadCombinedDefinitionElement(child, definition, dungeonParts, context.speciesSpawnable);
        ReadStageSettingsElement(child, stages);
        // Encounters are keyed by name, so two elements with the same name fill one encounter
        // together.
        if (std::string_view(child.name()) == "encounter")
            ReadDungeonEncounter(child, encounters[ObjectValues::String(Last(child, "Name"))]);
    }
    // Hooks are made after the whole element is read, so an encounter spread over several elements
    // gets them once, from its final scripts.
    for (auto& [encounterName, encounter] : encounters)
        encounter.hooks = MakeEncounterHooks(encounter.functions, encounter.given, id);
    const std::string name = ObjectValues::String(Last(element, "Name"));
    const uint64_t maxPlayers = ObjectValues::U64(Last(element, "MaxPlayers"), 5);
    // A dungeon without encounters is built but not registered. The test must come before
    // `encounters` is moved into the object below.
    if (!encounters.empty()) RegisterDungeon(name, maxPlayers);
    return SharedPointer<const TerrainObject>(new TerrainObjectDungeon(
        id, std::move(definition), std::move(stages), name, uint8_t(ObjectValues::U64(Last(element, "MinLevel"), 1)),
        ObjectValues::U64(Last(element, "MinPlayers"), 5), maxPlayers, std::move(encounters)));
}
