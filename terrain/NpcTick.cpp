// The NPC tick of a terrain: gathering the watched chunks, the work shared by the tick thread
// and its partner job, the finish pass after every decision, and the stale viewers it finds.
#include "terrain/NpcTick.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "core/Host.h"
#include "core/JobManager.h"
#include "core/Mutex.h"
#include "core/Random.h"
#include "terrain/Terrain.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainEffect.h"
#include "terrain/TerrainPlayerHost.h"
#include "terrain/TerrainRecords.h"

namespace {

// How far (in cells, per axis) a viewer's own chunk may lie from a chunk it views: that chunk
// or one of its eight neighbours.
constexpr int64_t kViewerReachCells = 128;

// Whether the player (its lock held) still stands where it may view chunk `key`: in the world,
// on this terrain in the chunk's instance, its own chunk at most one chunk away.
bool StandsNearChunk(Terrain& terrain, const Player_t& player, const Terrain::ChunkMapKey_t& key) {
    TerrainPlayerHost& players = Host<TerrainPlayerHost>::Get();
    SharedPointer<Terrain> on;
    Terrain::ChunkKey_t own{-1, -1};
    uint64_t instanceId = Terrain::kOpenWorld;
    players.GetPlace(player, on, own, instanceId);
    if (on.get() != &terrain || instanceId != key.y)
        return false;
    const VECTOR2<int64_t> difference =
        terrain.GetCellDifference2D({key.x.x * 2, key.x.y * 2}, {own.x * 2, own.y * 2});
    return std::abs(difference.x) <= kViewerReachCells && std::abs(difference.y) <= kViewerReachCells;
}

// The chunk of `key` when it is in memory; the caller holds its stripe, which keeps it there.
Terrain::ChunkContainer_t* LoadedChunk(Terrain& terrain, const Terrain::ChunkMapKey_t& key) {
    SHAREDLOCK map(terrain.chunksLock);
    auto found = terrain.chunks.find(key);
    return found != terrain.chunks.end() ? &found->second : nullptr;
}

// Removes a viewer that no longer stands near the chunk, telling it the chunk left its view; a
// player leaving the game, or one that came back meanwhile, is left alone.
void RemoveStaleViewer(const SharedPointer<Terrain>& terrain, const Terrain::ChunkMapKey_t& key,
                       const WeakPointer<Player_t>& weak) {
    TerrainPlayerHost& players = Host<TerrainPlayerHost>::Get();
    LOCK stripe(terrain->chunkEntityMutexes[TerrainRecords::GetChunkStripe(key.x)]);
    Terrain::ChunkContainer_t* chunk = LoadedChunk(*terrain, key);
    if (!chunk)
        return;
    chunk->GetEntityMutex().AssertHeld();
    auto viewer = chunk->characterReceivers.find(weak.OwnerKey());
    if (viewer == chunk->characterReceivers.end())
        return;
    bool stale = false;
    players.WithLivePlayer(weak, [&](const SharedPointer<Player_t>& player) {
        Terrain::PhaseSet_t phases;
        {
            LOCK own(players.GetMutex(*player));
            if (!players.IsInWorldOrEntering(*player) || StandsNearChunk(*terrain, *player, key))
                return;
            phases = players.GetPhases(*player);
        }
        terrain->SendChunkLeftView(*chunk, player, phases);
        stale = true;
    });
    if (stale)
        chunk->characterReceivers.erase(viewer);
}

// A vehicle register entry whose vehicle is gone leaves the chunk's register; the tick holds the
// stripe only shared, so a job takes it exclusively later.
void RemoveDeadVehicle(const SharedPointer<Terrain>& terrain, const Terrain::ChunkMapKey_t& key,
                       const void* owner) {
    LOCK stripe(terrain->chunkEntityMutexes[TerrainRecords::GetChunkStripe(key.x)]);
    Terrain::ChunkContainer_t* chunk = LoadedChunk(*terrain, key);
    if (!chunk)
        return;
    chunk->GetEntityMutex().AssertHeld();
    auto entry = chunk->vehicles.find(owner);
    if (entry != chunk->vehicles.end() && !entry->second.Lock())
        chunk->vehicles.erase(entry);
}

// Hands out the indexes [0, count) once each to two takers, one from the front and one from the
// back. NPCs that spawned together, and so stand together, have neighbouring ids: taken from
// opposite ends of the table the two participants work far apart, and the locks one NPC's tick
// takes on its neighbours rarely meet the other participant's. (Both taking the next index had
// them tick neighbours side by side, each waiting on the other's locks.)
class TwoEndedIndex_t {
public:
    explicit TwoEndedIndex_t(uint64_t count) : ends_(std::min<uint64_t>(count, UINT32_MAX)) {}
    /// The next index from the back (`fromBack`) or the front; false once every index is taken.
    bool Take(bool fromBack, uint64_t& index) {
        uint64_t ends = ends_.load();
        for (;;) {
            const uint64_t front = ends >> 32, back = ends & UINT32_MAX;
            if (front >= back)
                return false;
            if (ends_.compare_exchange_weak(ends, fromBack ? ends - 1 : ends + (uint64_t(1) << 32))) {
                index = fromBack ? back - 1 : front;
                return true;
            }
        }
    }
    bool AllTaken() const {
        const uint64_t ends = ends_.load();
        return (ends >> 32) >= (ends & UINT32_MAX);
    }

private:
    std::atomic<uint64_t> ends_; // the front in the high half, the back (one past the last) in the low
};

// The work the tick thread and its partner job share: each unit is taken by one of them
// through an atomic counter; the last unit done wakes the tick thread.
struct NpcTickSync_t {
    explicit NpcTickSync_t(uint64_t npcCount) : nextNpc(npcCount), nextFinish(npcCount) {}
    TwoEndedIndex_t nextNpc, nextFinish;
    std::atomic<uint64_t> nextItem{0}, nextVehicle{0}, unitsDone{0};
    std::atomic<uint64_t> decided{0}; // NPCs whose tick has run
    uint64_t units = 0;
    std::mutex lock;
    std::condition_variable allDone;
    bool finished = false;

    void CountUnit() {
        if (unitsDone.fetch_add(1) + 1 == units) {
            std::lock_guard guard(lock);
            finished = true;
            allDone.notify_all();
        }
    }
    void Wait() {
        std::unique_lock guard(lock);
        allDone.wait(guard, [&] { return finished; });
    }
};

void FinishNpc(NpcTickEntry_t& entry) {
    if (entry.finish)
        entry.finish();
}

// One participant's share. Every NPC decides before any finishing action (a move) runs: the
// finish pass of a participant waits until every NPC's tick has run, so no NPC moves while
// another still reasons about the snapshot's positions.
// `partner`: the partner job, which takes NPCs from the back of the table.
void RunNpcTickWork(Terrain& terrain, NpcTickSnapshot_t& snapshot, NpcTickSync_t& sync, TIME now,
                    uint64_t tickNumber, bool partner) {
    if (sync.unitsDone.load() == sync.units)
        return; // a partner that started after the tick thread did everything
    NpcTickHost& npcs = Host<NpcTickHost>::Get();
    NpcTickPassHost& passes = Host<NpcTickPassHost>::Get();
    for (uint64_t i; sync.nextNpc.Take(partner, i);) {
        NpcTickEntry_t& entry = snapshot.npcs[i];
        npcs.TickNpc(terrain, entry, snapshot, now, tickNumber);
        sync.decided.fetch_add(1);
        sync.CountUnit();
    }
    for (uint64_t i; (i = sync.nextItem.fetch_add(1)) < snapshot.droppedItems.size();) {
        passes.TickDroppedItem(terrain, snapshot.droppedItems[i], snapshot, now);
        sync.CountUnit();
    }
    for (uint64_t i; (i = sync.nextVehicle.fetch_add(1)) < snapshot.vehicles.size();) {
        passes.TickVehicle(terrain, snapshot.vehicles[i], now);
        sync.CountUnit();
    }
    // Moves wait until every NPC of the tick has decided, whoever ticked it.
    if (!sync.nextFinish.AllTaken())
        while (sync.decided.load() < snapshot.npcs.size())
            std::this_thread::yield();
    for (uint64_t i; sync.nextFinish.Take(partner, i);) {
        FinishNpc(snapshot.npcs[i]);
        sync.CountUnit();
    }
}

// Fills `around` of every gathered chunk that has NPCs, so that their ticks find the chunks
// around them without a lookup each.
void LinkChunksAround(const Terrain& terrain, NpcTickSnapshot_t& snapshot) {
    for (auto& [key, chunk] : snapshot.chunks) {
        if (chunk.npcs.empty())
            continue;
        size_t i = 0;
        for (int64_t dx = -64; dx <= 64; dx += 64)
            for (int64_t dz = -64; dz <= 64; dz += 64) {
                auto found = snapshot.chunks.find({terrain.WrapChunkKey({key.x.x + dx, key.x.y + dz}), key.y});
                chunk.around[i++] = found == snapshot.chunks.end() ? nullptr : &found->second;
            }
    }
}

// The fewest units of work (two per NPC, one per item stack or vehicle) that a partner job is
// woken to share.
constexpr uint64_t kUnitsForPartner = 16;

// One NPC tick in this many is a full one on a terrain with nothing to tick: it meets the
// generation ahead's turn (every 256th tick), and sweeps the viewers that no longer stand near.
constexpr uint64_t kFullTickMask = 255;

// Whether no listed chunk holds anything the tick would act on: no NPC, item stack, vehicle or
// terrain effect in a chunk the tick would gather (one with viewers, or not yet gathered since
// its last viewer left), and no chunk of a terrain instance. A look at each chunk under its
// entity stripe; the tick then needs no snapshot, no partner and no finishing passes.
bool NothingToTick(Terrain& terrain, const std::vector<Terrain::ChunkMapKey_t>& keys) {
    for (const Terrain::ChunkMapKey_t& key : keys) {
        if (key.y != Terrain::kOpenWorld)
            return false;
        SHAREDLOCK stripe(terrain.chunkEntityMutexes[TerrainRecords::GetChunkStripe(key.x)]);
        const Terrain::ChunkContainer_t* chunk = nullptr;
        {
            SHAREDLOCK map(terrain.chunksLock);
            auto found = terrain.chunks.find(key);
            if (found != terrain.chunks.end())
                chunk = &found->second;
        }
        if (!chunk || (chunk->characterReceivers.empty() && chunk->npcTickIdle.load() != 0))
            continue;
        chunk->GetEntityMutex().AssertHeldShared();
        if (!chunk->npcs.empty() || !chunk->droppedItems.empty() || !chunk->vehicles.empty())
            return false;
        for (const auto& [phase, copy] : chunk->phaseCopies)
            if (!copy.effects.empty())
                return false;
    }
    return true;
}

} // namespace

bool DoNPCTick(Terrain& terrain, TIME now) {
    if (terrain.released.load())
        return false;
    std::vector<Terrain::ChunkMapKey_t> keys;
    {
        SHAREDLOCK map(terrain.chunksLock);
        for (const auto& [key, chunk] : terrain.chunks)
            if (chunk.state.load() == Terrain::ChunkContainer_t::kStateComplete)
                keys.push_back(key);
    }
    const uint64_t tickNumber = terrain.npcTickCounter.fetch_add(1) + 1;
    if (keys.empty())
        return true; // a terrain with no chunk loaded has no one to tick
    // A terrain whose players are alone with its blocks (a ship in flight) costs a look at its
    // chunks; its viewers are swept on the full ticks.
    if ((tickNumber & kFullTickMask) != 0 && NothingToTick(terrain, keys))
        return true;
    TerrainPlayerHost& players = Host<TerrainPlayerHost>::Get();
    NpcTickHost& npcHost = Host<NpcTickHost>::Get();
    SharedPointer<Terrain> self = terrain.self.Lock();

    // Shared with the partner job, which may start only after the tick thread did all the work.
    auto shared = std::make_shared<NpcTickSnapshot_t>();
    NpcTickSnapshot_t& snapshot = *shared;
    snapshot.terrain = &terrain;
    std::vector<NpcTickEntry_t> gatheredEntries;
    std::vector<std::pair<uint64_t, uint32_t>> byId; // (NPC id, index in gatheredEntries), sorted below
    std::vector<std::pair<Terrain::ChunkMapKey_t, WeakPointer<Player_t>>> stale;
    std::vector<std::pair<Terrain::ChunkMapKey_t, const void*>> deadVehicles;
    NpcTickPassHost& passes = Host<NpcTickPassHost>::Get();
    // Each vehicle enters the table once, whether its chunk's register names it, or a rider
    // gathered here rides it, or both.
    std::set<const ChunkVehicle*> recordedVehicles;
    const auto recordVehicle = [&](SharedPointer<ChunkVehicle> vehicle) {
        if (vehicle && recordedVehicles.insert(vehicle.get()).second)
            snapshot.vehicles.push_back(std::move(vehicle));
    };
    // A vehicle a gathered character rides (the caller holds the rider's lock) looks as its
    // rider does; the first chunk whose rider the tick meets holds its record. An NPC's
    // vehicle takes its rider's view each time, a viewer's only when it is new to the tick.
    const auto recordRiddenVehicle = [&](SharedPointer<ChunkVehicle> vehicle, NpcTickChunk_t* gathered, bool byNpc) {
        if (!vehicle || (!byNpc && recordedVehicles.count(vehicle.get())))
            return;
        LOCK own(vehicle->GetMutex());
        NpcTickVehicle_t record{vehicle, vehicle->GetTerrainPosition()};
        passes.RefreshRiddenVehicle(*vehicle, record);
        if (!recordedVehicles.insert(vehicle.get()).second)
            return;
        snapshot.vehicles.push_back(vehicle);
        if (gathered)
            gathered->vehicles.push_back(std::move(record));
    };
    // The viewers of a gathered chunk: those that left its neighbourhood go to `stale` (when
    // `sweep`), the others are described for the NPCs and item stacks once `describePlayers`.
    bool describePlayers = false;
    std::vector<Terrain::ChunkMapKey_t> undescribed; // viewed chunks gathered before any NPC or stack
    auto gatherPlayers = [&](const Terrain::ChunkMapKey_t& key, const Terrain::ChunkContainer_t& chunk, bool sweep) {
        const auto found = snapshot.chunks.find(key);
        NpcTickChunk_t* gathered = found != snapshot.chunks.end() ? &found->second : nullptr;
        if (!sweep && (!gathered || !describePlayers))
            return;
        for (const auto& receiver : chunk.characterReceivers) {
            const WeakPointer<Player_t>& weak = receiver.second; // a plain name the lambda may use
            players.WithLivePlayer(weak, [&](const SharedPointer<Player_t>& player) {
                LOCK own(players.GetMutex(*player));
                if (!players.IsInWorldOrEntering(*player))
                    return; // leaving the game: its own removal takes care of its views
                if (!StandsNearChunk(terrain, *player, key)) {
                    if (sweep)
                        stale.emplace_back(key, weak);
                    return;
                }
                if (sweep)
                    recordRiddenVehicle(passes.GetRiddenVehicle(*player), gathered, false);
                if (gathered && describePlayers) {
                    NpcTickPlayer_t record{weak, players.GetPosition(*player), players.GetScaledExtents(player, now)};
                    npcHost.DescribePlayer(*player, record);
                    gathered->players.push_back(std::move(record));
                }
            });
        }
    };
    for (const Terrain::ChunkMapKey_t& key : keys) {
        SHAREDLOCK stripe(terrain.chunkEntityMutexes[TerrainRecords::GetChunkStripe(key.x)]);
        Terrain::ChunkContainer_t* chunk = LoadedChunk(terrain, key);
        if (!chunk)
            continue;
        chunk->GetEntityMutex().AssertHeldShared();
        // NPCs that left the world give their cells back; their claims hold their last handles.
        for (auto& [phase, copy] : chunk->phaseCopies)
            copy.PurgeCellClaims();
        const bool viewed = !chunk->characterReceivers.empty();
        // A chunk nobody watches is gathered once more after its last viewer left, then not
        // again until a viewer comes.
        const bool wasIdle = chunk->npcTickIdle.exchange(viewed ? 0 : 1) != 0;
        if (viewed || !wasIdle) {
            NpcTickChunk_t& gathered = snapshot.chunks[key];
            gathered.viewed = viewed;
            if (key.y != Terrain::kOpenWorld)
                snapshot.instances.insert(key.y);
            for (const auto& [id, npc] : chunk->npcs) {
                if (!npc)
                    continue;
                SHAREDLOCK own(npc->GetMutex());
                byId.emplace_back(id, uint32_t(gatheredEntries.size()));
                NpcTickEntry_t& entry = gatheredEntries.emplace_back();
                entry.npc = npc;
                entry.chunk = key;
                entry.gathered = &gathered;
                NpcTickNpc_t record{npc, npc->GetPosition(), npc->GetScaledExtents(now)};
                npcHost.DescribeNpc(*npc, record);
                gathered.npcs.push_back(std::move(record));
                recordRiddenVehicle(passes.GetRiddenVehicle(*npc), &gathered, true);
            }
            for (const SharedPointer<ChunkDroppedItem>& item : chunk->droppedItems) {
                if (!item)
                    continue;
                SHAREDLOCK own(item->GetMutex());
                gathered.droppedItems.push_back({item, item->GetPosition()});
                snapshot.droppedItems.push_back(item);
            }
            // By x, so that a pile finds its neighbours without visiting the whole chunk.
            std::sort(gathered.droppedItems.begin(), gathered.droppedItems.end(),
                      [](const NpcTickDroppedItem_t& a, const NpcTickDroppedItem_t& b) { return a.position.x < b.position.x; });
            for (const auto& [owner, weak] : chunk->vehicles) {
                if (SharedPointer<ChunkVehicle> vehicle = weak.Lock())
                    recordVehicle(std::move(vehicle));
                else
                    deadVehicles.emplace_back(key, owner);
            }
            for (auto& [phase, copy] : chunk->phaseCopies)
                for (const auto& [effectId, effect] : copy.effects)
                    gathered.effects.push_back(effect);
        }
        if (!viewed)
            continue;
        // Only NPCs and item stacks look at the players: a terrain without them (a ship's
        // interior) describes none, and its tick costs what it holds, not who stands in it.
        describePlayers = describePlayers || !byId.empty() || !snapshot.droppedItems.empty();
        gatherPlayers(key, *chunk, true);
        if (!describePlayers)
            undescribed.push_back(key);
    }
    if (describePlayers)
        for (const Terrain::ChunkMapKey_t& key : undescribed) {
            SHAREDLOCK stripe(terrain.chunkEntityMutexes[TerrainRecords::GetChunkStripe(key.x)]);
            const Terrain::ChunkContainer_t* chunk = LoadedChunk(terrain, key);
            if (chunk)
                gatherPlayers(key, *chunk, false);
        }
    // By id; an NPC met twice (in two chunks' registers) is ticked once, as met last.
    std::sort(byId.begin(), byId.end()); // gathering order among equal ids
    snapshot.npcs.reserve(byId.size());
    for (size_t i = 0; i < byId.size(); ++i)
        if (i + 1 == byId.size() || byId[i + 1].first != byId[i].first)
            snapshot.npcs.push_back(std::move(gatheredEntries[byId[i].second]));
    LinkChunksAround(terrain, snapshot);
    if (self)
        for (const auto& [key, player] : stale)
            terrain.AddTerrainJob(SharedPointer<QueueJob>(
                new QueueJobLambda([self, key = key, player = player] { RemoveStaleViewer(self, key, player); })),
                                  EQueuePriority::Normal);
    if (self)
        for (const auto& [key, owner] : deadVehicles)
            terrain.AddTerrainJob(SharedPointer<QueueJob>(new QueueJobLambda(
                                      [self, key = key, owner = owner] { RemoveDeadVehicle(self, key, owner); })),
                                  EQueuePriority::Normal);

    const uint64_t units = 2 * snapshot.npcs.size() + snapshot.droppedItems.size() + snapshot.vehicles.size();
    if (units != 0) {
        auto sync = std::make_shared<NpcTickSync_t>(snapshot.npcs.size());
        sync->units = units;
        // A terrain that runs its jobs itself (tests) runs the partner too; the partner holds
        // the terrain, the snapshot and the work record, as it may start after the tick ended.
        // A few units are done before a partner could wake: waking one would cost more than it
        // takes over (a ship's parked vehicle alone is one unit each tick).
        if (units >= kUnitsForPartner) {
            SharedPointer<QueueJob> partner(new QueueJobLambda([&terrain, self, shared, sync, now, tickNumber] {
                Terrain& ticked = self ? *self : terrain;
                RunNpcTickWork(ticked, *shared, *sync, now, tickNumber, true);
            }));
            if (terrain.addJob)
                terrain.addJob(partner);
            else
                JobManager::AddNewJob(EQueuePriority::TimeCritical, partner);
        }
        RunNpcTickWork(terrain, snapshot, *sync, now, tickNumber, false);
        sync->Wait();
    }
    if (!snapshot.instances.empty()) {
        NpcTickInstancePassHost& instances = Host<NpcTickInstancePassHost>::Get();
        XOrShift_RNG_64 rng;
        for (const uint64_t instanceId : snapshot.instances)
            instances.TickInstance(terrain, instanceId, now, rng);
    }
    passes.FinishTick(terrain, snapshot, now, tickNumber);
    return true;
}

void TickEventNpcTick::DoTickAction() {
    SharedPointer<Terrain> live = terrain.Lock();
    if (!live || !DoNPCTick(*live, due))
        Finish();
}
