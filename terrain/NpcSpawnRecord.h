#pragma once
// The NPC spawn records of a chunk, as the terrain's per-chunk content lists them, and the free
// spots found for their elements (terrain/NpcSpawning.h searches them).
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/Vector.h"
#include "formulas/ModelVariationSlot.h"
#include "terrain/TerrainRecords.h"

/// Where a record spawns in a terrain instance of that name.
struct TerrainRecords::NpcSpawnInstanceEntry_t {
    static constexpr uint64_t kFixedLevel = 1u << 7;
    VECTOR3<int64_t> position{0, 0, 0}; // must equal the instance's origin
    uint64_t instanceValue = 0;         // handed to the NPC
    uint8_t level = 0;
    uint64_t flags = 0;
};
/// One kind of NPC a group spawns. Its species is looked up by id when it spawns.
struct TerrainRecords::NpcSpawnElement_t {
    uint64_t speciesId = 0;
    uint64_t aiId = 0;
    uint64_t factionId = 0;
    uint64_t flags = 0;
    VECTOR3<int64_t> footprint{1, 1, 1}; // cells
    uint8_t unique = 0;                  // spawns at most once per record and phase copy
    double healthFactor = 1.0;
    ModelVariationValue variation;       // the bits of `variationMask` are taken from here
    ModelVariationValue variationMask;
    QuestInfo_t quests;
    /// Of a quest NPC: the values its quest record carries for it (its low id with the
    /// quest's own value above, its weight, its extra byte and its group key).
    uint64_t questValue = 0;
    double questWeight = 0;
    uint8_t questByte = 0;
    uint64_t groupKey = 0;
    /// Of a quest NPC at a hub without an area size: its group's counts were raised by one for
    /// it rather than by its area.
    bool countedUnscaled = false;
};
/// An area of the chunk (local cells, heights 0 to 4095) where elements spawn.
struct TerrainRecords::NpcSpawnGroup_t {
    static constexpr uint8_t kOnGround = 0;
    static constexpr uint8_t kInLiquid = 1;
    static constexpr uint8_t kInAir = 2;
    static constexpr uint8_t kFixedSpot = 3;
    static constexpr uint8_t kInLiquidAnyHeight = 4;
    uint16_t x0 = 0, y0 = 0, z0 = 0;
    uint16_t sizeX = 0, sizeY = 0, sizeZ = 0;
    PhaseSet_t phases;
    uint8_t type = 0; // the low three bits
    std::vector<NpcSpawnElement_t> elements;
};
struct TerrainRecords::NpcSpawnRecord_t {
    double density = 0;
    uint64_t minCount = 0;
    uint64_t maxCount = 0;
    /// Instance name -> where it spawns there; the empty name (or no entry) is the open world.
    std::map<std::string, NpcSpawnInstanceEntry_t> instances;
    std::vector<NpcSpawnGroup_t> groups;
};
/// A free spot found for an element.
struct TerrainRecords::SpawnCandidate_t {
    uint16_t highestY = 0;                   // highest height it may spawn at (liquid at any height)
    const NpcSpawnElement_t* element = nullptr;
    const PhaseSet_t* phases = nullptr;      // its group's phases that the phase copy has
    uint32_t typeBits = 0;                   // group type | rotation (bits 3 and 4: quarter turns)
    uint16_t x = 0, y = 0, z = 0;            // local cell
};
