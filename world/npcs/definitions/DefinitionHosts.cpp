/*
 * Adapts the loot tables and species to the host interfaces that the item loader and structure
 * generation call, and clears all definitions together. Each method forwards to the table
 * concerned and turns a missing definition into an empty or false answer.
 */
#include "world/npcs/definitions/DefinitionHosts.h"

#include <pugixml.hpp>

#include "core/Random.h"
#include "items/ItemHandle.h"
#include "terrain/VoxelModel.h"
#include "world/npcs/definitions/AiDefinition.h"
#include "world/npcs/definitions/Faction.h"
#include "world/npcs/definitions/LootTable.h"
#include "world/npcs/definitions/ModelVariationReader.h"
#include "world/npcs/definitions/Species.h"

std::shared_ptr<const LootList_t> LootListReader::ParseLootList(pugi::xml_node element) {
    LootList_t list = LootTable::ParseLootList(element);
    if (list.empty())
        return {};
    return std::make_shared<const LootList_t>(std::move(list));
}

size_t StructureLootTables::CountEntries(const LootList_t& list) { return list.size(); }

bool StructureLootTables::GenerateLoot(const LootList_t& list, size_t entry, uint64_t seed, uint32_t lowestLevel,
                                       uint32_t highestLevel, FunctionRef<uint16_t()> itemRoll, InventoryItem_t& stack) {
    // Covers an index past the end and an entry without a table, both answered as no loot.
    if (entry >= list.size() || !list[entry].first)
        return false;
    XOrShift_RNG_64 rng(seed);
    SharedPointer<const Item> item;
    // Required by the call below, but its value is not passed on to the caller.
    bool personal = false;
    // The table offers the item and generator to its flags roll; this host's callback takes
    // neither, so both are dropped.
    const auto flags = [&](const Item&, XOrShift_RNG_64&) { return itemRoll(); };
    return list[entry].first->GenerateLoot(rng, list[entry].second, stack, item, lowestLevel, highestLevel, flags,
                                           personal);
}

bool SpeciesSpawnVariations::ComputeSpawnVariation(uint64_t speciesId, pugi::xml_node spawn,
                                                   std::array<uint64_t, 4>& out) {
    SharedPointer<const Species> species = Species::GetSpecies(speciesId);
    if (!species || !species->GetModel())
        return false;
    const auto [value, mask] = ReadModelVariation(spawn, speciesId);
    // Callers rely on this order: value before mask, high half before low.
    out = {value.high, value.low, mask.high, mask.low};
    return true;
}

void ClearNpcDefinitions() {
    LootTable::ClearAll();
    AI_Base::ClearAll();
    Species::ClearAll();
    ClearFactions();
}
