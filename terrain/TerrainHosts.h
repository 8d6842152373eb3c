#pragma once
// What the terrain world needs of the subsystems above it, one host per concern (core/Host.h):
// the NPCs of a chunk, the item stacks lying in it, the vehicles standing in it, the terrain
// instances, and the item definitions that the chunk file's model records name.
// server/Wiring.cpp installs one implementation of each before any terrain exists; tests
// install fakes with ScopedHost. The hosts are read from any thread that loads, saves or
// populates chunks, so every operation is safe for concurrent calls.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/SharedPointer.h"
#include "core/TerrainModelPosition.h"
#include "core/Vector.h"
#include "formulas/ModelVariationSlot.h"
#include "terrain/TerrainQuestSpawnInfo.h"
#include "core/Time.h"
#include "terrain/TerrainRecords.h"

struct VehicleCreation_t;
struct VoxelModel_t;
struct InventoryItem_t;

class Terrain;

namespace Network {
struct CBuffer_t;
}
class ChunkDroppedItem;
class ChunkNpc;
class ChunkVehicle;
class XOrShift_RNG_64;
class Ability;
class Character_t;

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
    TerrainRecords::QuestInfo_t quests;
    TerrainRecords::PhaseSet_t phases;
    uint64_t aiId = 0;
    uint64_t instanceId = TerrainRecords::kOpenWorld;
    uint64_t instanceValue = UINT64_MAX;
    /// The character that owns a temporary NPC (a summoner); empty for none.
    WeakPointer<Character_t> owner;
    /// A temporary NPC's lifetime in ms (0: not limited) and its tie to its owner's fights
    /// (0 none, 1 combat, 2 threat).
    uint64_t durationMs = 0;
    uint32_t dependency = 0;
};

/// The NPCs of chunks and the species and AI definitions they are made from.
class ChunkNpcHost {
public:
    virtual ~ChunkNpcHost() = default;
    /// False while there are no NPCs: nothing is spawned, and the NPC records of a side file
    /// (which carry no length of their own) are kept as their bytes and written back unchanged.
    virtual bool HasNpcs() const = 0;
    /// Creates, registers and spawns a saved NPC in the chunk; empty on failure.
    virtual SharedPointer<ChunkNpc> CreateNpc(const SharedPointer<Terrain>& terrain, TerrainRecords::ChunkContainer_t& chunk,
                                              const NpcCreation_t& npc) = 0;
    /// Creates an NPC that is not saved (its id has the top bit set); empty on failure.
    virtual SharedPointer<ChunkNpc> CreateTemporaryNpc(const SharedPointer<Terrain>& terrain, TerrainRecords::ChunkContainer_t& chunk,
                                                       const NpcCreation_t& npc) = 0;
    /// Reads one NPC record of a side file of `version` from `records`, advancing it past what
    /// it took, and spawns the NPC; empty when the record is not usable.
    virtual SharedPointer<ChunkNpc> ReadNpc(const SharedPointer<Terrain>& terrain, TerrainRecords::ChunkContainer_t& chunk,
                                            Network::CBuffer_t& records, uint32_t version, uint64_t instanceId) = 0;
    /// The species' name; none when there is no such species.
    virtual std::optional<std::string> GetSpeciesName(uint64_t speciesId) const = 0;
    /// A random variation of the species' model, slot by slot.
    virtual ModelVariationValue GetRandomModelVariation(uint64_t speciesId, XOrShift_RNG_64& rng) const = 0;
    /// The factor an AI definition gives its NPCs; none when there is no such definition.
    virtual std::optional<double> GetAiFactor(uint64_t aiId) const = 0;
};

/// The item stacks lying in chunks.
class ChunkItemStackHost {
public:
    virtual ~ChunkItemStackHost() = default;
    /// False while no reader takes the item-stack records of a side file back: they are kept as
    /// their bytes and written back unchanged.
    virtual bool ReadsSideFileRecords() const = 0;
    /// Reads one item-stack record of a side file, advancing `records`; empty when not usable.
    virtual SharedPointer<ChunkDroppedItem> ReadDroppedItem(const SharedPointer<Terrain>& terrain, TerrainRecords::ChunkContainer_t& chunk,
                                                            Network::CBuffer_t& records, uint64_t instanceId) = 0;
};

/// The vehicles standing on terrains.
class ChunkVehicleHost {
public:
    virtual ~ChunkVehicleHost() = default;
    /// False while no reader takes the vehicle records of a side file back: they are kept as
    /// their bytes and written back unchanged.
    virtual bool ReadsSideFileRecords() const = 0;
    /// Reads one vehicle record of a side file, advancing `records`; empty when not usable.
    virtual SharedPointer<ChunkVehicle> ReadVehicle(const SharedPointer<Terrain>& terrain, Network::CBuffer_t& records,
                                                    uint64_t instanceId) = 0;
    /// A copy, taken under the vehicle registry's lock, of the vehicles registered for the
    /// terrain of that owner.
    virtual std::vector<SharedPointer<ChunkVehicle>> GetTerrainVehicles(const SpaceLocationKey& ownerLocation,
                                                                       uint64_t ownerId) const = 0;
    /// Makes a vehicle with a new id standing on the terrain at `position` (no movement) and
    /// registers it; empty on failure. Called with the chunk's entity stripe held.
    virtual SharedPointer<ChunkVehicle> CreateVehicle(const SharedPointer<Terrain>& terrain,
                                                      const VECTOR3<double>& position,
                                                      const VehicleCreation_t& vehicle) = 0;
};

/// One encounter of a terrain instance as the terrain world reads it.
struct InstanceEncounterData_t {
    uint64_t ordering = 0; ///< larger for an encounter reached later
    bool started = false;
    bool completed = false;
};

/// A terrain instance as the terrain world reads it, taken when asked.
struct TerrainInstanceInfo_t {
    std::string name;              // a scenario instance: its scenario localisation key
    VECTOR3<int64_t> origin{0, 0, 0};
    SpaceLocationKey ownerLocation; // the terrain it belongs to
    uint64_t ownerId = 0;
    uint64_t questId = 0;          // its current quest and objective
    uint16_t objectiveIndex = 0;
    std::vector<InstanceEncounterData_t> encounters; ///< by encounter index
};

/// The live terrain instances.
class TerrainInstanceHost {
public:
    virtual ~TerrainInstanceHost() = default;
    /// The live instance of an id (never the open world's), copied under the instance's lock
    /// stripe; none when there is none.
    virtual std::optional<TerrainInstanceInfo_t> GetInstance(uint64_t instanceId) const = 0;
};

/// The players of the live terrain instances.
class InstancePlayersHost {
public:
    virtual ~InstancePlayersHost() = default;
    /// Under the instance's lock, erases `playerId` from the player ids of instance `instanceId`
    /// and gives where the player stood when it entered (kept by the run, then forgotten); nothing
    /// when that instance does not exist or kept no place.
    virtual std::optional<VECTOR3<double>> RemoveInstancePlayer(uint64_t instanceId, uint64_t playerId) = 0;
    /// Where `playerId` stood when it entered instance `instanceId`, as the run keeps it (read
    /// under the instance's lock, not forgotten); nothing when that instance does not exist or
    /// kept no place.
    virtual std::optional<VECTOR3<double>> ReturnPosition(uint64_t instanceId, uint64_t playerId) = 0;
};

/// The item definition of an id and the block model it places; both empty when unknown.
struct ModelItem_t {
    SharedPointer<const Item> item;
    SharedPointer<VoxelModel_t> model;
};

/// The item definitions behind the model records of chunk files.
class ModelItemHost {
public:
    virtual ~ModelItemHost() = default;
    /// The definition of `itemId` and, for a model item, the block model of its file.
    virtual ModelItem_t FindModelItem(uint64_t itemId) const = 0;
};

/// The model items of the item table (ItemManager), each model item's block model loaded from
/// its file (VoxelModel_t::Load caches it).
class ItemTableModelItems final : public ModelItemHost {
public:
    ModelItem_t FindModelItem(uint64_t itemId) const override;
};

/// "Scenario.<id>.<step>": the name of the instance that plays that step of a scenario.
std::string GetScenarioLocalizationKey(uint64_t scenarioId, uint16_t step);

/// The live instance of an id through the TerrainInstanceHost; none for the open world.
std::optional<TerrainInstanceInfo_t> FindTerrainInstance(uint64_t instanceId);

// --- spawning NPCs and vehicles into chunks ------------------------------------------------

/// What a player's vehicle item makes: the vehicle type and its owner (the rest is the
/// vehicles' own).
struct VehicleCreation_t {
    uint64_t vehicleType = 0;
    uint64_t ownerId = 0;
    double facing = 0; // radians
    const InventoryItem_t* carried = nullptr; // the item the vehicle was made from; none when null
};

/// The summons of characters: per group name, the ids of the NPCs a character summoned under
/// it (NPC ids grow with time, so the smallest is the oldest), and the character's limit.
/// Safe for concurrent calls; those on a character say whether its lock is held.
class SummonHost {
public:
    virtual ~SummonHost() = default;
    /// The character's own lock.
    virtual SharedMutex& GetMutex(const Character_t& owner) const = 0;
    // --- under the owner's lock ---
    /// Adds the NPC to the owner's summons of the group; the number of that group's summons.
    virtual size_t AddSummon(Character_t& owner, const std::string& group, uint64_t npcId) = 0;
    /// How many summons of the group the owner may have (its attribute of that name).
    virtual uint64_t GetSummonLimit(const Character_t& owner, const std::string& group) const = 0;
    /// The oldest summon of the group; none when it has none.
    virtual std::optional<uint64_t> GetOldestSummon(const Character_t& owner, const std::string& group) const = 0;
    /// Erases the id from every summon group of the owner.
    virtual void ForgetSummon(Character_t& owner, uint64_t npcId) = 0;
    // --- without the owner's lock ---
    /// Takes the NPC of that id out of the world (not for good) when it still exists; takes
    /// the NPC's own lock.
    virtual void RemoveNpcFromWorld(uint64_t npcId) = 0;
};

/// The script functions that run on an NPC an ability spawned; the script API implements them
/// (game/scriptapi/), a stand-in until its wrappers of abilities and chunks exist.
class SpawnScriptHost {
public:
    virtual ~SpawnScriptHost() = default;
    /// Splits a function reference at "::" into plugin id and function name; a name alone
    /// belongs to `defaultPluginId`.
    virtual std::pair<uint64_t, std::string> ParseFunctionName(const std::string& reference,
                                                               uint64_t defaultPluginId) const = 0;
    /// Calls `function` of the calling worker's plugin `pluginId` in a script context started
    /// from `seed` and `callTime`, with the ability, its caster, the new NPC, the terrain, the
    /// chunk and the chunk's entity stripe in `chunkLock`, which the context may take over
    /// (releasing it when it commits). False, with nothing called, when the worker has no such
    /// plugin.
    virtual bool CallSpawnHook(uint64_t pluginId, const std::string& function, uint64_t seed, TIME callTime,
                               const SharedPointer<const Ability>& ability, const SharedPointer<Character_t>& caster,
                               const SharedPointer<ChunkNpc>& npc, const SharedPointer<Terrain>& terrain,
                               TerrainRecords::ChunkContainer_t& chunk, TerrainRecords::LockSlot_t& chunkLock) = 0;
};

/// The teleporter markers of players (subsystem 7): a removed teleporter model takes its marker
/// away. Start-up installs it (server/Wiring.cpp); tests install fakes with ScopedHost.
class TeleporterMarkerHost {
public:
    virtual ~TeleporterMarkerHost() = default;
    /// Removes the teleporter marker at the model origin `cell` of the terrain of `location`.
    virtual void RemoveTeleporter(const SpaceLocationKey& location, uint64_t ownerId, const TerrainRecords::Cell_t& cell) = 0;
};
