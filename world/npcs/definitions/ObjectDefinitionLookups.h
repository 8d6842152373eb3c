#pragma once
// What the terrain-object readers look up while they read, answered from the item, species and
// loot tables once those are loaded. server/Wiring.cpp installs it. Safe for concurrent use: the
// tables are read-only once loaded, and the model cache takes its own lock.
#include "terrain/objects/TerrainObjectHosts.h"

class ObjectDefinitionLookups final : public TerrainObjectDefinitionHost {
public:
    SharedPointer<const Item> GetItem(uint64_t id) override;
    std::optional<int32_t> FindSpawnableSpecies(uint64_t id) override;
    /// A model item's file name is already resolved under the data folder by the item loader,
    /// so it is loaded as it stands.
    bool IsLoadableModelItem(uint64_t id) override;
    std::shared_ptr<const LootList_t> ParseLootList(const pugi::xml_node& element) override;
};
