#pragma once
// What the terrain world needs of the subsystems above it: making NPCs, looking up species and
// AI definitions, reading the records of a chunk's side file back into NPCs, item stacks and
// vehicles, the vehicles registered for a terrain, and the terrain instances. Those subsystems
// install their functions at start-up, before any terrain exists; read-only afterwards.
// Least implementation until NPCs, item stacks in the world, vehicles and terrain instances are
// built: every function is unset, so no NPC is made, no instance exists, and the side-file
// records of an owner that has no reader are kept as their bytes and written back unchanged.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/Random.h"
#include "core/SharedPointer.h"
#include "terrain/Terrain.h"

namespace Network {
struct CBuffer_t;
}

/// What an NPC is made from, for saved NPCs (spawned from a chunk's spawn records) and for
/// temporary ones (spawned for a model's item). Fields a temporary NPC does not take stay as
/// they are.
struct NpcCreation_t {
    std::string name;
    uint64_t speciesId = 0;
    ModelVariationValue variation;
    uint64_t factionId = 0;
    double aiFactor = 1.0;
    double healthFactor = 1.0;
    uint32_t parameter = 0;      // 1000 for spawned NPCs, 0 for temporary ones
    VECTOR3<double> position{0, 0, 0}; // world units, wrapped by the caller's terrain
    double facing = 0;           // radians
    uint8_t levelLow = 1;
    uint8_t levelHigh = 50;
    uint64_t flags = 0;
    Terrain::QuestInfo_t quests;
    Terrain::PhaseSet_t phases;
    uint64_t aiId = 0;
    uint64_t instanceId = Terrain::kOpenWorld;
    uint64_t instanceValue = UINT64_MAX;
};

/// A terrain instance as the terrain world reads it, taken when asked.
struct TerrainInstanceInfo_t {
    std::string name;              // a scenario instance: its scenario localisation key
    VECTOR3<int64_t> origin{0, 0, 0};
    SpaceLocationKey ownerLocation; // the terrain it belongs to
    uint64_t ownerId = 0;
    uint64_t questId = 0;          // its current quest and objective
    uint16_t objectiveIndex = 0;
};

struct TerrainServices {
    using TerrainRef = const SharedPointer<Terrain>&;
    using Chunk = Terrain::ChunkContainer_t;

    // NPCs and species.
    /// Creates, registers and spawns a saved NPC in the chunk; empty on failure.
    static inline SharedPointer<ChunkNpc> (*createNpc)(TerrainRef, Chunk&, const NpcCreation_t&) = nullptr;
    /// Creates an NPC that is not saved (its id has the top bit set); empty on failure.
    static inline SharedPointer<ChunkNpc> (*createTemporaryNpc)(TerrainRef, Chunk&, const NpcCreation_t&) = nullptr;
    /// Reads one NPC record of a side file of `version` from `records`, advancing it past what it
    /// took, and spawns the NPC; empty when the record is not usable.
    static inline SharedPointer<ChunkNpc> (*readNpc)(TerrainRef, Chunk&, Network::CBuffer_t& records, uint32_t version,
                                                     uint64_t instanceId) = nullptr;
    /// The species' name; none when there is no such species.
    static inline std::optional<std::string> (*getSpeciesName)(uint64_t speciesId) = nullptr;
    /// A random variation of the species' model, slot by slot.
    static inline ModelVariationValue (*getRandomModelVariation)(uint64_t speciesId, XOrShift_RNG_64& rng) = nullptr;
    /// The factor an AI definition gives its NPCs; none when there is no such definition.
    static inline std::optional<double> (*getAiFactor)(uint64_t aiId) = nullptr;

    // Item stacks lying in the world.
    /// Reads one item-stack record of a side file, advancing `records`; empty when not usable.
    static inline SharedPointer<ChunkDroppedItem> (*readDroppedItem)(TerrainRef, Chunk&, Network::CBuffer_t& records,
                                                                     uint64_t instanceId) = nullptr;

    // Vehicles.
    /// Reads one vehicle record of a side file, advancing `records`; empty when not usable.
    static inline SharedPointer<ChunkVehicle> (*readVehicle)(TerrainRef, Network::CBuffer_t& records,
                                                             uint64_t instanceId) = nullptr;
    /// A copy, taken under the vehicle registry's lock, of the vehicles registered for the
    /// terrain of that owner.
    static inline std::vector<SharedPointer<ChunkVehicle>> (*getTerrainVehicles)(const SpaceLocationKey& ownerLocation,
                                                                                uint64_t ownerId) = nullptr;

    // Terrain instances.
    /// The live instance of an id; none when there is none (always for the open world).
    static inline std::optional<TerrainInstanceInfo_t> (*getInstance)(uint64_t instanceId) = nullptr;
};

/// "Scenario.<id>.<step>": the name of the instance that plays that step of a scenario.
std::string GetScenarioLocalizationKey(uint64_t scenarioId, uint16_t step);

/// The live instance of an id through TerrainServices; none for the open world or when unset.
std::optional<TerrainInstanceInfo_t> FindTerrainInstance(uint64_t instanceId);
