#pragma once
// What the terrain-object readers look up while they read: item definitions (blocks, models,
// plants) and whether a species can be spawned. Reached through a host (core/Host.h) that the
// composition root (server/Wiring.cpp) installs; tests install fakes with ScopedHost.
#include <cstdint>
#include <memory>
#include <optional>

#include "core/SharedPointer.h"

class Item;
struct LootList_t;
namespace pugi {
class xml_node;
}

/// Answers the readers' look-ups, after items and species are loaded: on the loading thread,
/// and GetItem also on the threads that build the structures while the file loads.
class TerrainObjectDefinitionHost {
public:
    virtual ~TerrainObjectDefinitionHost() = default;
    /// The item definition of `id`; empty when none.
    virtual SharedPointer<const Item> GetItem(uint64_t id) = 0;
    /// The species' own attitude (0 friendly, 1 neutral, 2 hostile) when the species `id`
    /// exists and its block model loads; empty otherwise.
    virtual std::optional<int32_t> FindSpawnableSpecies(uint64_t id) = 0;
    /// Whether `id` names a model item whose block model file loads.
    virtual bool IsLoadableModelItem(uint64_t id) = 0;
    /// The loot list of an encounter's "loot" element.
    virtual std::shared_ptr<const LootList_t> ParseLootList(const pugi::xml_node& element) = 0;
};
