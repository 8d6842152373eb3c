#pragma once
// The stand-ins the server installs for the terrain world's hosts (server/Wiring.cpp), installed
// while one of these lives: a test of chunks that has no fake of its own sees the world the
// server sees today. A test that fakes one host installs its fake over it with ScopedHost.
// Includers link world_npcs, world_items and universe.
#include "core/Host.h"
#include "tests/support/CoreTestHosts.h"
#include "terrain/TerrainHosts.h"
#include "universe/VehicleHosts.h"
#include "world/items/TerrainDroppedItems.h"
#include "world/npcs/NoChunkNpcs.h"
#include "world/npcs/NpcStandIns.h"
#include "world/npcs/definitions/DefinitionHosts.h"

/// No terrain instance is live (as the instances' stand-in answers, game/instances/).
struct NoLiveInstances final : TerrainInstanceHost {
    std::optional<TerrainInstanceInfo_t> GetInstance(uint64_t) const override { return std::nullopt; }
};

struct TerrainStandIns {
    NoChunkNpcs npcs;
    TerrainDroppedItems itemStacks;
    TerrainVehicles vehicles;
    NoLiveInstances instances;
    ItemTableModelItems modelItems;
    ScopedHost<ChunkNpcHost> npcHost{npcs};
    ScopedHost<ChunkItemStackHost> itemStackHost{itemStacks};
    ScopedHost<DroppedItemHost> droppedItemHost{itemStacks};
    ScopedHost<ChunkVehicleHost> vehicleHost{vehicles};
    ScopedHost<TerrainInstanceHost> instanceHost{instances};
    ScopedHost<ModelItemHost> modelItemHost{modelItems};
};

/// What a test program of the terrain layer runs with: the terrain world's stand-ins, thread
/// contexts with empty slots (chunk loading makes them), and the stand-ins the item loader asks
/// (tests that load the sample items).
struct TerrainProgramHosts {
    TerrainStandIns terrain;
    CoreTestHosts core;
    SpeciesSpawnVariations spawnVariations;
    LootListReader lootLists;
    ScopedHost<SpawnVariationHost> spawnVariationHost{spawnVariations};
    ScopedHost<LootListHost> lootListHost{lootLists};
};
