#pragma once
// What the item loader and structure generation ask of the species and loot tables, answered
// from the definitions of this folder. Start-up installs them (InstallNpcs); the item loader's
// are called on the start-up thread, structure generation's from its generating threads.
// Tests and benchmarks forget every definition of this folder at once between their loads.
#include "items/ItemDefinitions.h"
#include "terrain/objects/StructureLootHost.h"

/// Reads "loot" elements of item storages into loot lists; an empty list is answered as none.
class LootListReader final : public LootListHost {
public:
    std::shared_ptr<const LootList_t> ParseLootList(pugi::xml_node element) override;
};

/// Structure generation's loot: the loot tables roll the loot models it places.
class StructureLootTables final : public StructureLootHost {
public:
    size_t CountEntries(const LootList_t& list) override;
    bool GenerateLoot(const LootList_t& list, size_t entry, uint64_t seed, uint32_t lowestLevel, uint32_t highestLevel,
                      FunctionRef<uint16_t()> itemRoll, InventoryItem_t& stack) override;
};

/// Gives an NPC spawn of a model item the variation its species computes from the spawn element.
class SpeciesSpawnVariations final : public SpawnVariationHost {
public:
    /// False when the species does not exist or its model cannot be loaded.
    bool ComputeSpawnVariation(uint64_t speciesId, pugi::xml_node spawn, std::array<uint64_t, 4>& out) override;
};

/// Forgets every loot table, species, AI definition and faction, so that the next loads start
/// empty (tests and benchmarks; start-up thread only).
void ClearNpcDefinitions();
