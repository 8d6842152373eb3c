// The characters near a point (players holding the chunks around it, the chunks' NPCs), the
// players of a terrain, and terrain effects put into their chunks and shown to its viewers.
#include <algorithm>
#include <cmath>
#include <set>
#include <tuple>
#include <vector>

#include "core/Host.h"
#include "core/Log.h"
#include "items/Item.h"
#include "terrain/Terrain.h"
#include "terrain/TerrainArea.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainEffect.h"
#include "terrain/TerrainModel.h"
#include "terrain/TerrainPresence.h"
#include "terrain/TerrainSection.h"
#include "terrain/TerrainPlayerHost.h"

namespace {

constexpr int kEffectShownQueue = 0;

/// The covered chunk keys of a circle, wrapped, each once, x outer and z inner as they are
/// walked; none for an unusable centre or radius (logged once a minute).
std::vector<Terrain::ChunkKey_t> AreaChunkKeys(const Terrain& terrain, const VECTOR3<double>& p, double r) {
    // The condition is a negated conjunction so that a NaN radius, for which each comparison is
    // false, lands in the rejecting branch.
    if (!(std::isfinite(p.x) && std::isfinite(p.z) && std::fabs(p.x) < 1e15 && std::fabs(p.z) < 1e15 && r >= 0 &&
          r <= TerrainArea::kMaxAreaRadius)) {
        static LogOncePerCause warnings(60);
        warnings.Log(LOGFILE_ERROR, LOG_WARNING, "unusable area query",
                     LogText("Area query on the terrain of owner ", terrain.ownerId, ": centre (", p.x, ", ", p.z,
                             ") or radius ", r, " is not finite or out of range; nobody is found."));
        return {};
    }
    int64_t countZ = 0;
    std::vector<Terrain::ChunkKey_t> keys;
    // Wrapping can bring the same chunk up twice when the circle reaches around the terrain. The
    // set only detects repeats; the vector keeps the order of the walk.
    std::set<Terrain::ChunkKey_t> seen;
    for (const Terrain::ChunkKey_t& key : terrain.GetChunkKeysAround(p.x, p.z, r, countZ))
        if (seen.insert(key).second)
            keys.push_back(key);
    return keys;
}

/// Whether `position` lies within `radius` of `centre` on the terrain; the boundary counts.
bool InsideArea(const Terrain& terrain, const VECTOR3<double>& centre, double radius, const VECTOR3<double>& position) {
    const VECTOR3<double> d = terrain.GetPositionDifference(centre, position);
    // Comparing squares avoids a root: a difference of (3, 0, 4) gives 25 and is inside a radius
    // of 5. A NaN component makes the comparison false, so such a position is outside.
    return radius * radius >= d.x * d.x + d.y * d.y + d.z * d.z;
}

/// The locks of the accepted characters, each once, in ascending address order.
void FillSortedLocks(const std::set<SharedMutex*>& held, std::vector<SharedMutex*>* locks) {
    // The locks are appended, so entries already in the vector stay and only the added part is
    // sure to be sorted.
    if (locks)
        locks->insert(locks->end(), held.begin(), held.end()); // a set of pointers is in address order
}

/// Which characters a walk over the covered chunks looks at, and what it does with them.
struct AreaWalk_t {
    // The pointers refer to the caller's arguments, so a walk must not outlive the call that set
    // it up. The filter may stay null only when `visitPlayer` is set and NPCs are not walked,
    // because the other paths dereference it.
    const TerrainArea::AreaFilter_t* filter = nullptr;
    bool players = false;
    bool npcs = false;
    FunctionRef<void(const SharedPointer<Player_t>&, SharedMutex&)>* visitPlayer = nullptr;
    std::vector<SharedPointer<ChunkNpc>>* npcsOut = nullptr;
    std::vector<TerrainArea::AreaCharacter_t>* charactersOut = nullptr;
    // Gathers the mutexes of accepted characters only. As a set it removes repeats and yields the
    // order that FillSortedLocks relies on.
    std::set<SharedMutex*> locks;
};

/// Walks one chunk's holders and NPCs for `walk`. The caller holds the chunk's entity stripe
/// shared (in a lock slot the analysis cannot follow).
void WalkAreaChunk(Terrain& terrain, Terrain::ChunkContainer_t& chunk, const VECTOR3<double>& centre, double radius,
                   AreaWalk_t& walk, std::set<const void*>& visitedPlayers) {
    chunk.GetEntityMutex().AssertHeldShared();
    TerrainPlayerHost& host = Host<TerrainPlayerHost>::Get();
    if (walk.players) {
        for (const auto& holder : chunk.terrainReceivers) {
            // (Named, not bound: the lambda below refers to them.)
            const void* const owner = holder.first;
            const WeakPointer<Player_t>& weak = holder.second;
            // A holder dealt with in an earlier chunk is skipped before its weak pointer is
            // resolved. A player usually holds many chunks, so this saves most of the work.
            if (visitedPlayers.count(owner))
                continue;
            host.WithLivePlayer(weak, [&](const SharedPointer<Player_t>& player) {
                // The player is marked before the distance test, so one found outside the circle
                // is not tested again in the next chunk. A holder that is no longer alive is never
                // marked.
                if (!visitedPlayers.insert(owner).second)
                    return;
                SharedMutex& mutex = host.GetMutex(*player);
                // The character's lock is taken inside the chunk's entity stripe. Code that takes
                // a stripe while holding a character's lock would reverse this order and could
                // deadlock.
                LOCK guard(mutex);
                if (!InsideArea(terrain, centre, radius, host.GetPosition(*player)))
                    return;
                // The visitor path returns here, before the filter is touched;
                // ForEachPlayerInRadius leaves that pointer null.
                if (walk.visitPlayer) {
                    (*walk.visitPlayer)(player, mutex);
                    return;
                }
                TerrainArea::AreaCharacter_t found{weak, {}};
                // The first test dereferences the pointer and asks whether the function is empty,
                // since calling an empty std::function would throw.
                if (*walk.filter && !(*walk.filter)(found, mutex))
                    return;
                if (walk.charactersOut)
                    walk.charactersOut->push_back(std::move(found));
                // Only the address is kept. The guard ends with this callback, so the character
                // may move or change before the caller locks it again, and conditions that matter
                // must then be checked anew.
                walk.locks.insert(&mutex);
            });
        }
    }
    if (!walk.npcs)
        return;
    for (const auto& [id, npc] : chunk.npcs) {
        // The map may hold null entries, which have no mutex to lock.
        if (!npc)
            continue;
        SharedMutex& mutex = npc->GetMutex();
        LOCK guard(mutex);
        // NPCs need no visited set: each chunk is walked once and its own map is read once.
        if (!InsideArea(terrain, centre, radius, npc->GetPosition()))
            continue;
        TerrainArea::AreaCharacter_t found{{}, npc};
        if (*walk.filter && !(*walk.filter)(found, mutex))
            continue;
        // The NPC goes to whichever outputs the caller asked for; either may be null, and its lock
        // is recorded in both cases.
        if (walk.npcsOut)
            walk.npcsOut->push_back(npc);
        if (walk.charactersOut)
            walk.charactersOut->push_back(std::move(found));
        walk.locks.insert(&mutex);
    }
}

/// Runs `walk` over the covered chunks of the circle, one chunk's entity stripe at a time.
void WalkArea(Terrain& terrain, const VECTOR3<double>& centre, double radius, uint64_t instanceId, AreaWalk_t& walk) {
    // Shared by all chunks of one walk, which is what makes a player count once over the whole
    // area.
    std::set<const void*> visitedPlayers;
    for (const Terrain::ChunkKey_t& key : AreaChunkKeys(terrain, centre, radius)) {
        // Declared inside the loop so that the stripe is released before the next chunk is locked.
        // Two chunks can share a stripe, so keeping it could block the walk on itself.
        Terrain::LockSlot_t lock;
        Terrain::ChunkContainer_t* chunk = terrain.GetChunk(
            key, {.lock = EChunkLock::EntityShared, .lockSlot = &lock, .instanceId = instanceId});
        if (chunk)
            WalkAreaChunk(terrain, *chunk, centre, radius, walk, visitedPlayers);
    }
}

} // namespace

void TerrainArea::ForEachPlayerInRadius(Terrain& terrain, const VECTOR3<double>& position, double radius,
                                        FunctionRef<void(const SharedPointer<Player_t>&, SharedMutex&)> visit,
                                        uint64_t instanceId) {
    AreaWalk_t walk;
    walk.players = true;
    // The walk stores the address of the parameter, which is enough because WalkArea finishes
    // before this function returns.
    walk.visitPlayer = &visit;
    WalkArea(terrain, position, radius, instanceId, walk);
}

void TerrainArea::GetNPCsInRadius(Terrain& terrain, const VECTOR3<double>& position, double radius,
                                  const AreaFilter_t& filter, std::vector<SharedPointer<ChunkNpc>>* npcs,
                                  std::vector<SharedMutex*>* locks, uint64_t instanceId) {
    AreaWalk_t walk;
    // A filter is set even if it is empty; WalkAreaChunk needs the pointer, not a callable target.
    walk.filter = &filter;
    walk.npcs = true;
    walk.npcsOut = npcs;
    WalkArea(terrain, position, radius, instanceId, walk);
    FillSortedLocks(walk.locks, locks);
}

void TerrainArea::GetPlayersAndNPCsInRadius(Terrain& terrain, const VECTOR3<double>& position, double radius,
                                            const AreaFilter_t& filter, std::vector<AreaCharacter_t>* characters,
                                            std::vector<SharedMutex*>* locks, uint64_t instanceId) {
    AreaWalk_t walk;
    walk.filter = &filter;
    walk.players = true;
    walk.npcs = true;
    // Players and NPCs go into the same vector, chunk by chunk, so the result is not sorted by
    // distance.
    walk.charactersOut = characters;
    WalkArea(terrain, position, radius, instanceId, walk);
    FillSortedLocks(walk.locks, locks);
}

void TerrainPresence::ForEachPlayer(const SharedPointer<Terrain>& terrain,
                                    FunctionRef<void(const SharedPointer<Player_t>&)> visit) {
    if (!terrain)
        return;
    // The list is copied under playersMutex and visited without it, so `visit` may itself take
    // that mutex. A player added meanwhile is missed, and one removed meanwhile is still visited
    // if alive.
    std::vector<WeakPointer<Player_t>> copy;
    {
        LOCK guard(terrain->playersMutex);
        copy.reserve(terrain->players.size());
        for (const auto& [id, player] : terrain->players)
            copy.push_back(player);
    }
    TerrainPlayerHost& host = Host<TerrainPlayerHost>::Get();
    for (const WeakPointer<Player_t>& player : copy)
        host.WithLivePlayer(player, visit);
}

void TerrainArea::AddTerrainEffect(Terrain& terrain, const SharedPointer<TerrainEffect>& effect, uint64_t instanceId) {
    if (!effect)
        return;
    const VECTOR3<double> position = effect->GetPosition();
    // The check comes before the position is turned into a chunk key. Height is not tested because
    // the chunk depends on x and z only.
    if (!std::isfinite(position.x) || !std::isfinite(position.z)) {
        static LogOncePerCause warnings(60);
        warnings.Log(LOGFILE_ERROR, LOG_WARNING, "unplaceable terrain effect",
                     LogText("Terrain effect ", effect->id, " on the terrain of owner ", terrain.ownerId,
                             " has no finite position; it is not added to a chunk."));
        return;
    }
    const Terrain::ChunkKey_t key = terrain.GetChunkKey(position.x, position.z);
    // Stays locked to the end of the function, so storing, registering and showing the effect all
    // happen under the chunk's entity stripe.
    Terrain::LockSlot_t lock;
    Terrain::ChunkContainer_t* chunk =
        terrain.GetChunk(key, {.load = true, .requireComplete = true, .lock = EChunkLock::EntityExclusive,
                               .lockSlot = &lock, .instanceId = instanceId});
    const TIME now = terrain.clock();
    {
        // The effect's own lock is held only for the expiry test and is released before the effect
        // is stored or sent.
        LOCK effectGuard(effect->GetMutex());
        if (effect->IsExpired(now))
            return;
    }
    if (!chunk)
        return;
    chunk->GetEntityMutex().AssertHeld();
    Terrain::PhaseChunkContainer_t* copy = chunk->FindPhaseChunkContainer(effect->phases);
    if (!copy)
        return;
    // The map key is normally the effect's id, so a second insertion under the same id fails at
    // the emplace below.
    uint64_t slot = effect->id;
    if (slot == TerrainEffect::kUnregisteredId) {
        // Effects never registered all carry one id (the exits of a ship with two openings, the
        // effects of a chunk's structures): each keeps a key of its own, once.
        for (auto at = copy->effects.find(slot); at != copy->effects.end(); at = copy->effects.find(--slot))
            if (at->second == effect || !TerrainEffect::IsUnregisteredKey(slot - 1))
                return;
    }
    if (!copy->effects.emplace(slot, effect).second)
        return;
    // Registration follows the successful insertion, so an effect that was refused never reaches
    // the registry from here.
    TerrainEffect::Register(effect, terrain.ownerLocation, terrain.ownerId, key, instanceId);
    // The audience is taken from characterReceivers, a different list from the terrainReceivers
    // that the area queries walk.
    std::vector<WeakPointer<Player_t>> viewers;
    viewers.reserve(chunk->characterReceivers.size());
    for (const auto& [owner, viewer] : chunk->characterReceivers)
        viewers.push_back(viewer);
    effect->SendInfo(viewers, now, kEffectShownQueue);
    if (!effect->AsksForAcknowledgement())
        return;
    TerrainPlayerHost& host = Host<TerrainPlayerHost>::Get();
    for (const WeakPointer<Player_t>& viewer : viewers)
        host.WithLivePlayer(viewer, [&](const SharedPointer<Player_t>& player) {
            // The player's lock is taken under the chunk's stripe, the same order as in
            // WalkAreaChunk, and for one viewer at a time.
            LOCK guard(host.GetMutex(*player));
            host.RecordShownEffect(*player, effect->id, effect->GetHandlerData(), now);
        });
}

Terrain::ChunkContainerFindResult_t TerrainArea::GetTeleportTarget(Terrain& terrain, const VECTOR3<double>& position,
                                                                   const VECTOR3<double>& size) {
    // Held while the content searches, so the chunk's blocks are covered by the shared lock for
    // the whole search.
    Terrain::LockSlot_t lock;
    Terrain::ChunkContainer_t* chunk =
        terrain.GetChunk(terrain.GetChunkKey(position.x, position.z),
                         {.load = true, .requireComplete = true, .lock = EChunkLock::BlockShared, .lockSlot = &lock,
                          .instanceId = Terrain::kOpenWorld});
    if (!chunk || !chunk->content)
        return {};
    Terrain::ChunkContainerFindResult_t result = chunk->content->GetTeleportTarget(terrain, position, size, 0);
    // An unsuccessful result is replaced by a default one, so callers never see fields left over
    // from a failed search.
    return result.found ? result : Terrain::ChunkContainerFindResult_t{};
}

bool TerrainArea::HasRequiredModelsNearby(Terrain& terrain, const std::set<uint64_t>& requiredModelItemIds,
                                          const VECTOR3<double>& position, const TerrainRecords::PhaseSet_t& phases,
                                          uint64_t instanceId) {
    if (requiredModelItemIds.empty())
        return true;
    // As in AreaChunkKeys, the negated form also catches NaN. The bound keeps the doubled
    // coordinates within the range of int64_t for the casts below.
    if (!(std::isfinite(position.x) && std::isfinite(position.y) && std::isfinite(position.z) &&
          std::fabs(position.x) < 1e15 && std::fabs(position.y) < 1e15 && std::fabs(position.z) < 1e15))
        return false;
    constexpr int64_t kReach = 4;
    std::set<uint64_t> missing = requiredModelItemIds;
    // There are two cells per world unit. Rounding is downwards, so 1.3 falls into cell 2 and
    // -0.25 into cell -1, where a plain cast would give 0.
    const Terrain::Cell_t c{int64_t(std::floor(2 * position.x)), int64_t(std::floor(2 * position.y)),
                            int64_t(std::floor(2 * position.z))};
    // The sections that the eight corners of the reach fall into, each once, in key order.
    std::set<std::tuple<int64_t, int64_t, int64_t>> sectionKeys;
    // The corners suffice because the reach spans 9 cells and a section 128, so each axis touches
    // two sections at most. Around cell 126 the corners are 122 and 130, one on each side of the
    // border at 128. Corners without a valid section key are dropped.
    for (int64_t dx : {-kReach, kReach})
        for (int64_t dy : {-kReach, kReach})
            for (int64_t dz : {-kReach, kReach})
                if (const Terrain::SectionKey_t key = terrain.GetSectionKey({c.x + dx, c.y + dy, c.z + dz}); key.valid)
                    sectionKeys.emplace(key.x, key.y, key.z);
    for (const auto& [x, y, z] : sectionKeys) {
        // Released at the end of each pass, so no two sections' stripes are held together.
        Terrain::LockSlot_t lock;
        // A cell of the section: its origin in cells.
        const Terrain::Section_t* section =
            terrain.GetChunkSection({2 * x, 2 * y, 2 * z}, false, &lock, EChunkLock::BlockShared, phases, instanceId);
        // Nothing is loaded for this query: models in a chunk that is not loaded count as absent.
        if (!section || !section->copy)
            continue;
        for (const auto& [local, entry] : section->modelIndex) {
            // The origin is in world units and the local part in cells, hence the doubling of the
            // origin only.
            const Terrain::Cell_t m{2 * section->origin.x + local.x, 2 * section->origin.y + local.y,
                                    2 * section->origin.z + local.z};
            // The 2D difference holds the z distance in its y member; height is compared directly
            // in the next step.
            const VECTOR2<int64_t> d = terrain.GetCellDifference2D({c.x, c.z}, {m.x, m.z});
            // The largest axis distance decides, so the reach is a cube: offsets (4, 4, 4) count,
            // (5, 0, 0) does not. Testing it first spares the model lookup for distant entries.
            if (std::max({std::llabs(d.x), std::llabs(c.y - m.y), std::llabs(d.y)}) > kReach)
                continue;
            const Terrain::ModelDesc_t model = terrain.GetModelDescForEntry(entry, *section->copy, m);
            // erase returns 1 only for an id that is still missing, so further models of the same
            // item change nothing. The search ends as soon as the last missing id is found.
            if (model.item && missing.erase(model.item->id) && missing.empty())
                return true;
        }
    }
    // Reached when at least one required id was not found in the sections searched.
    return false;
}
