// The process-wide registry of terrain effects.
#include "terrain/TerrainEffect.h"

#include <array>
#include <tuple>

#include "core/Mutex.h"
#include "terrain/Terrain.h"

namespace {

/// Where an effect was added: instance id, chunk key, the terrain's owner id and location.
struct ChunkPlace {
    uint64_t instanceId;
    VECTOR2<int64_t> chunkKey;
    uint64_t ownerId;
    SpaceLocationKey ownerLocation;
    auto Tie() const { return std::tie(instanceId, chunkKey, ownerId, ownerLocation); }
    bool operator<(const ChunkPlace& other) const { return Tie() < other.Tie(); }
};

using EffectMap = std::map<uint64_t, SharedPointer<TerrainEffect>>;

// One lock for both maps; no other lock is taken under it, so it may be taken with chunk
// stripes held.
MUTEX g_effectsMutex;
EffectMap g_effectsById GUARDED_BY(g_effectsMutex);
std::map<ChunkPlace, EffectMap> g_effectsByChunk GUARDED_BY(g_effectsMutex);

// The effects' own locks, shared by ids of equal low seven bits.
std::array<SharedMutex, 128> g_effectStripes;

} // namespace

SharedMutex& TerrainEffect::GetMutex() const { return g_effectStripes[id & 0x7F]; }

void TerrainEffect::Register(const SharedPointer<TerrainEffect>& effect, const SpaceLocationKey& ownerLocation,
                             uint64_t ownerId, const VECTOR2<int64_t>& chunkKey, uint64_t instanceId) {
    LOCK guard(g_effectsMutex);
    if (!effect || effect->id == kUnregisteredId)
        return;
    g_effectsById.emplace(effect->id, effect);
    g_effectsByChunk[ChunkPlace{instanceId, chunkKey, ownerId, ownerLocation}].emplace(effect->id, effect);
}

void TerrainEffect::MarkEnded(TerrainEffect& effect) {
    effect.ended.store(1);
    LOCK guard(g_effectsMutex);
    g_effectsById.erase(effect.id);
}

SharedPointer<TerrainEffect> TerrainEffect::Find(uint64_t id) {
    LOCK guard(g_effectsMutex);
    auto it = g_effectsById.find(id);
    return it == g_effectsById.end() ? SharedPointer<TerrainEffect>() : it->second;
}

std::map<uint64_t, SharedPointer<TerrainEffect>> Terrain::TakeChunkEffects(const SpaceLocationKey& ownerLocation,
                                                                           uint64_t ownerId, const ChunkKey_t& key,
                                                                           uint64_t instanceId) {
    LOCK guard(g_effectsMutex);
    auto it = g_effectsByChunk.find(ChunkPlace{instanceId, key, ownerId, ownerLocation});
    if (it == g_effectsByChunk.end())
        return {};
    EffectMap taken = std::move(it->second);
    g_effectsByChunk.erase(it);
    return taken;
}

void Terrain::UnregisterEffect(uint64_t id, const SpaceLocationKey& ownerLocation, uint64_t ownerId,
                               const ChunkKey_t& key, uint64_t instanceId) {
    LOCK guard(g_effectsMutex);
    g_effectsById.erase(id);
    auto it = g_effectsByChunk.find(ChunkPlace{instanceId, key, ownerId, ownerLocation});
    if (it == g_effectsByChunk.end())
        return;
    it->second.erase(id);
    if (it->second.empty())
        g_effectsByChunk.erase(it);
}

TerrainEffectAttack::TerrainEffectAttack(uint64_t id_, const VECTOR3<double>& position_, const VECTOR3<double>& extents_,
                                         const VECTOR3<double>& innerExtents_, const VECTOR3<double>& direction_,
                                         const PhaseSet_t& phases_, WeakPointer<CharacterBase> owner_,
                                         TIME startTime_, uint64_t instanceId_, double angle_, double minRadius_,
                                         bool lineOfSight_, bool cylindrical_, const AbilityDamageAmount_t& hints_)
    : TerrainEffect(id_ + kIdTag),
      position(position_),
      extents(extents_),
      innerExtents(innerExtents_),
      direction(direction_),
      owner(std::move(owner_)),
      startTime(startTime_),
      instanceId(instanceId_),
      angle(angle_),
      minRadius(minRadius_),
      lineOfSight(lineOfSight_),
      cylindrical(cylindrical_),
      hints(hints_) {
    phases = phases_;
}
