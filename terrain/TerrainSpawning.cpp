// New characters entering a terrain: temporary NPCs (summons, followers, NPCs of scripts and
// the NPC tick), saved NPCs of scenario actions and vehicles put down by players. Each is made
// in the chunk of its position, registered there and shown to the chunk's viewers.
#include <cmath>
#include <tuple>

#include "core/Host.h"
#include "core/Random.h"
#include "rules/Ability.h"
#include "terrain/ChunkSpawning.h"
#include "terrain/Terrain.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainHosts.h"
#include "terrain/TerrainPlayerHost.h"

// The definitions below name the terrain's records as its members do.
namespace ChunkSpawning {
using TerrainRecords::Cell_t;
using TerrainRecords::ChunkContainer_t;
using TerrainRecords::LockSlot_t;
} // namespace ChunkSpawning

namespace {

constexpr int kSpawnAnnouncementQueue = 1;
constexpr uint16_t kSpawnedNpcFlags = 0x0403;
constexpr uint16_t kSpawnedVehicleFlags = 0x0405;

VECTOR3<float> SpawnFloats(const VECTOR3<double>& v) { return {float(v.x), float(v.y), float(v.z)}; }

/// Shows the new character's element to every viewer of the chunk. The caller holds the
/// chunk's entity stripe exclusively.
void AnnounceSpawn(const Terrain& terrain, Terrain::ChunkContainer_t& chunk, uint64_t instanceId,
                   const CharacterPositionElement_t& element) {
    TerrainPlayerHost& host = Host<TerrainPlayerHost>::Get();
    for (const auto& [owner, viewer] : chunk.characterReceivers)
        host.SendPositions(viewer, terrain.ownerLocation, instanceId, {&element, 1}, kSpawnAnnouncementQueue);
}

/// Makes an NPC with `create` in the chunk of its position and announces it; the chunk's entity
/// stripe stays held in `lock` for the caller. Empty when nothing was made.
template <class Create>
SharedPointer<ChunkNpc> SpawnNpcInChunk(const SharedPointer<Terrain>& terrain, const NpcCreation_t& npc,
                                        uint64_t instanceId, Terrain::LockSlot_t& lock,
                                        Terrain::ChunkContainer_t*& chunkOut, Create create) {
    Terrain::ChunkContainer_t* chunk = terrain->GetChunk(
        terrain->GetChunkKey(npc.position.x, npc.position.z),
        {.load = true, .requireComplete = true, .lock = EChunkLock::EntityExclusive, .lockSlot = &lock,
         .instanceId = instanceId});
    if (!chunk || !lock)
        return {};
    chunk->GetEntityMutex().AssertHeld();
    SharedPointer<ChunkNpc> made = create(*chunk);
    if (!made)
        return {};
    CharacterPositionElement_t element;
    {
        LOCK guard(made->GetMutex());
        element = {made->GetNpcId(), made->GetPosition(), SpawnFloats(made->GetVelocity()), {}, kSpawnedNpcFlags};
    }
    chunk->npcs[element.id] = made;
    AnnounceSpawn(*terrain, *chunk, instanceId, element);
    chunkOut = chunk;
    return made;
}

/// Keeps the owner's summons of each group within its limit: the new NPC joins each group and,
/// where the group now holds more than the limit, its oldest summon leaves the world (one per
/// group). The owner's lock is never held while an NPC leaves the world.
void ApplySummonLimits(const SharedPointer<Character_t>& owner, std::span<const std::string> groups, uint64_t npcId) {
    SummonHost& summons = Host<SummonHost>::Get();
    for (const std::string& group : groups) {
        std::optional<uint64_t> evicted;
        {
            LOCK guard(summons.GetMutex(*owner));
            const size_t count = summons.AddSummon(*owner, group, npcId);
            if (count > summons.GetSummonLimit(*owner, group)) {
                evicted = summons.GetOldestSummon(*owner, group);
                if (evicted)
                    summons.ForgetSummon(*owner, *evicted);
            }
        }
        if (evicted)
            summons.RemoveNpcFromWorld(*evicted);
    }
}

} // namespace

SharedPointer<ChunkNpc> ChunkSpawning::SpawnTemporaryNPC(const SharedPointer<Terrain>& terrain, NpcCreation_t npc,
                                                         const SharedPointer<Character_t>& owner, uint64_t instanceId,
                                                         std::span<const std::string> summonGroups, TIME callTime,
                                                         const std::string& hook, const SharedPointer<const Ability>& ability,
                                                         const SharedPointer<Character_t>& caster) {
    if (!terrain)
        return {};
    npc.factionId = 0;
    npc.instanceId = instanceId;
    npc.owner = owner;
    SharedPointer<ChunkNpc> made;
    {
        LockSlot_t lock;
        ChunkContainer_t* chunk = nullptr;
        made = SpawnNpcInChunk(terrain, npc, instanceId, lock, chunk, [&](ChunkContainer_t& c) {
            return Host<ChunkNpcHost>::Get().CreateTemporaryNpc(terrain, c, npc);
        });
        if (!made)
            return {};
        if (!hook.empty() && ability && caster) {
            // The script's context starts from the time put through one xorshift step.
            const uint64_t seed = XOrShift_RNG_64(uint64_t(TIME::Now().ticks)).Next();
            SpawnScriptHost& scripts = Host<SpawnScriptHost>::Get();
            // A name alone belongs to the plugin that owns the ability.
            const auto [pluginId, function] = scripts.ParseFunctionName(hook, ability->id & ~uint64_t(0xFFFFFFFF));
            scripts.CallSpawnHook(pluginId, function, seed, callTime, ability, caster, made, terrain, *chunk, lock);
        }
    }
    if (owner)
        ApplySummonLimits(owner, summonGroups, made->GetNpcId());
    return made;
}

SharedPointer<ChunkNpc> ChunkSpawning::SpawnNPC(const SharedPointer<Terrain>& terrain, NpcCreation_t npc, uint64_t instanceId) {
    if (!terrain)
        return {};
    npc.factionId = 0;
    npc.parameter = 1000;
    npc.instanceId = instanceId;
    npc.instanceValue = UINT64_MAX;
    LockSlot_t lock;
    ChunkContainer_t* chunk = nullptr;
    return SpawnNpcInChunk(terrain, npc, instanceId, lock, chunk, [&](ChunkContainer_t& c) {
        // The cell of the position, each coordinate truncated towards zero.
        const Cell_t cell{int64_t(std::trunc(2 * npc.position.x)), int64_t(std::trunc(2 * npc.position.y)),
                          int64_t(std::trunc(2 * npc.position.z))};
        std::tie(npc.levelLow, npc.levelHigh) = terrain->GetLevelRangeBytes(c, cell);
        return Host<ChunkNpcHost>::Get().CreateNpc(terrain, c, npc);
    });
}

SharedPointer<ChunkVehicle> ChunkSpawning::SpawnVehicle(const SharedPointer<Terrain>& terrain, const VECTOR3<double>& position,
                                                        const VehicleCreation_t& vehicle, uint64_t instanceId) {
    if (!terrain)
        return {};
    LockSlot_t lock;
    ChunkContainer_t* chunk = terrain->GetChunk(
        terrain->GetChunkKey(position.x, position.z),
        {.load = true, .requireComplete = true, .lock = EChunkLock::EntityExclusive, .lockSlot = &lock,
         .instanceId = instanceId});
    if (!chunk || !lock)
        return {};
    chunk->GetEntityMutex().AssertHeld();
    SharedPointer<ChunkVehicle> made = Host<ChunkVehicleHost>::Get().CreateVehicle(terrain, position, vehicle);
    if (!made)
        return {};
    CharacterPositionElement_t element;
    {
        LOCK guard(made->GetMutex());
        element = {made->GetVehicleId(), made->GetTerrainPosition(), SpawnFloats(made->GetVelocity()), {},
                   kSpawnedVehicleFlags};
    }
    chunk->vehicles[WeakPointer<ChunkVehicle>(made).OwnerKey()] = made;
    AnnounceSpawn(*terrain, *chunk, instanceId, element);
    return made;
}
