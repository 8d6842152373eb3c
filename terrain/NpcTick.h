#pragma once
// The NPC tick of a terrain: every 50 ms it takes a snapshot of the players and NPCs of every
// chunk somebody watches, lets each NPC act on that snapshot (the tick thread and one partner
// job share the NPCs), and then runs the moves the NPCs decided. The NPCs themselves, and the
// item stacks, vehicles, instances and effects the tick also drives, are reached through hooks.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "core/SharedPointer.h"
#include "core/TickEvent.h"
#include "core/Time.h"
#include "core/Vector.h"
#include "terrain/ChunkObjects.h"
#include "terrain/TerrainRecords.h"

class TerrainEffect;
class XOrShift_RNG_64;

class Terrain;

/// A character as one NPC tick saw it: where it stood and how large it was. The terrain holds
/// players only weakly (their owners end them).
template <class Handle> struct NpcTickCharacter_t {
    Handle character;
    VECTOR3<double> position{0, 0, 0};
    VECTOR3<double> extents{0, 0, 0};
    bool dead = false;
};
using NpcTickPlayer_t = NpcTickCharacter_t<WeakPointer<Player_t>>;
using NpcTickNpc_t = NpcTickCharacter_t<SharedPointer<ChunkNpc>>;

/// An item stack as one NPC tick saw it: where it lay when the tick gathered its chunk.
struct NpcTickDroppedItem_t {
    SharedPointer<ChunkDroppedItem> item;
    VECTOR3<double> position{0, 0, 0};
};

/// A vehicle a gathered NPC or viewer of the chunk rides, as one NPC tick saw it.
struct NpcTickVehicle_t {
    SharedPointer<ChunkVehicle> vehicle;
    VECTOR3<double> position{0, 0, 0};
    VECTOR3<double> extents{0, 0, 0};
    bool dead = false;
};

/// What one NPC tick saw of one chunk.
struct NpcTickChunk_t {
    std::vector<NpcTickPlayer_t> players;
    std::vector<NpcTickNpc_t> npcs;
    /// The vehicles the chunk's NPCs and viewers ride, each once in the tick, in the chunk
    /// where the tick first met its rider.
    std::vector<NpcTickVehicle_t> vehicles;
    std::vector<NpcTickDroppedItem_t> droppedItems; // ascending by position.x
    std::vector<SharedPointer<TerrainEffect>> effects;
    bool viewed = false;
    /// The gathered chunks of the 3 × 3 around this one (itself among them), x outer, z inner,
    /// keys wrapped, this chunk's instance; null where the tick gathered none. Filled only for
    /// chunks with NPCs.
    std::array<const NpcTickChunk_t*, 9> around{};
};

/// One NPC to tick: the finishing action its tick may leave (its move) runs after every NPC of
/// the tick has decided.
struct NpcTickEntry_t {
    SharedPointer<ChunkNpc> npc;
    TerrainRecords::ChunkMapKey_t chunk;
    /// What the tick saw of `chunk` (null for an entry made outside a tick).
    const NpcTickChunk_t* gathered = nullptr;
    std::function<void()> finish;
};

/// The snapshot of one tick, built by the tick thread before the parallel part and read-only
/// during it (only each entry's own `finish` changes; entries stay where they are).
struct NpcTickSnapshot_t {
    /// The terrain whose chunks these are.
    const Terrain* terrain = nullptr;
    std::map<TerrainRecords::ChunkMapKey_t, NpcTickChunk_t> chunks;
    std::vector<NpcTickEntry_t> npcs; // by NPC id
    std::vector<SharedPointer<ChunkDroppedItem>> droppedItems;
    std::vector<SharedPointer<ChunkVehicle>> vehicles;
    std::set<uint64_t> instances; // the instance ids of chunks with viewers
};

/// What the tick asks of the NPCs. Installed by the composition root; called from two threads
/// at once, for different NPCs.
class NpcTickHost {
public:
    virtual ~NpcTickHost() = default;
    /// One NPC's tick on the snapshot; may leave a finishing action in `entry.finish`. Takes
    /// the NPC's locks itself.
    virtual void TickNpc(Terrain& terrain, NpcTickEntry_t& entry, const NpcTickSnapshot_t& snapshot, TIME now,
                         uint64_t tickNumber) = 0;
    /// Completes the record of a gathered player or NPC (whether it is dead) under its lock.
    virtual void DescribePlayer(const Player_t&, NpcTickPlayer_t&) {}
    virtual void DescribeNpc(const ChunkNpc&, NpcTickNpc_t&) {}
};

/// One of the other passes the tick drives: item stacks, vehicles, effects and the generation
/// ahead of the players. A pass takes the calls of its own part and leaves the others empty.
class NpcTickPassHost {
public:
    virtual ~NpcTickPassHost() = default;
    /// One item stack's tick (either participant).
    virtual void TickDroppedItem(Terrain&, const SharedPointer<ChunkDroppedItem>&, const NpcTickSnapshot_t&, TIME) {}
    /// One vehicle's tick (either participant).
    virtual void TickVehicle(Terrain&, const SharedPointer<ChunkVehicle>&, TIME) {}
    /// After the parallel part and the instances' upkeep, on the tick thread.
    virtual void FinishTick(Terrain&, const NpcTickSnapshot_t&, TIME, uint64_t /*tickNumber*/) {}
    /// The live vehicle a gathered player or NPC drives or rides (its interaction object);
    /// empty when it rides none. The caller holds the character's lock (tick thread).
    virtual SharedPointer<ChunkVehicle> GetRiddenVehicle(const Player_t&) { return {}; }
    virtual SharedPointer<ChunkVehicle> GetRiddenVehicle(const ChunkNpc&) { return {}; }
    /// A ridden vehicle takes its rider's view for this tick (its context from its occupant),
    /// and completes its record (extents, whether dead). The caller holds the vehicle's lock
    /// and its rider's (tick thread).
    virtual void RefreshRiddenVehicle(ChunkVehicle&, NpcTickVehicle_t&) {}
};

/// The passes of the tick as one host: each call goes to every pass, in the list's order. The
/// composition root builds the list; the passes are safe for concurrent use, the list is
/// read-only once built.
class NpcTickPasses final : public NpcTickPassHost {
public:
    explicit NpcTickPasses(std::vector<std::shared_ptr<NpcTickPassHost>> passes) : passes_(std::move(passes)) {}
    void TickDroppedItem(Terrain& terrain, const SharedPointer<ChunkDroppedItem>& item, const NpcTickSnapshot_t& snapshot,
                         TIME now) override {
        for (const std::shared_ptr<NpcTickPassHost>& pass : passes_)
            pass->TickDroppedItem(terrain, item, snapshot, now);
    }
    void TickVehicle(Terrain& terrain, const SharedPointer<ChunkVehicle>& vehicle, TIME now) override {
        for (const std::shared_ptr<NpcTickPassHost>& pass : passes_)
            pass->TickVehicle(terrain, vehicle, now);
    }
    void FinishTick(Terrain& terrain, const NpcTickSnapshot_t& snapshot, TIME now, uint64_t tickNumber) override {
        for (const std::shared_ptr<NpcTickPassHost>& pass : passes_)
            pass->FinishTick(terrain, snapshot, now, tickNumber);
    }
    /// The first pass's answer that names a vehicle.
    SharedPointer<ChunkVehicle> GetRiddenVehicle(const Player_t& player) override {
        for (const std::shared_ptr<NpcTickPassHost>& pass : passes_)
            if (SharedPointer<ChunkVehicle> vehicle = pass->GetRiddenVehicle(player))
                return vehicle;
        return {};
    }
    SharedPointer<ChunkVehicle> GetRiddenVehicle(const ChunkNpc& npc) override {
        for (const std::shared_ptr<NpcTickPassHost>& pass : passes_)
            if (SharedPointer<ChunkVehicle> vehicle = pass->GetRiddenVehicle(npc))
                return vehicle;
        return {};
    }
    void RefreshRiddenVehicle(ChunkVehicle& vehicle, NpcTickVehicle_t& record) override {
        for (const std::shared_ptr<NpcTickPassHost>& pass : passes_)
            pass->RefreshRiddenVehicle(vehicle, record);
    }

private:
    const std::vector<std::shared_ptr<NpcTickPassHost>> passes_;
};

/// The instance pass of the NPC tick: the upkeep of each instance with a gathered chunk, in
/// ascending id order, after every NPC decided and before the other passes finish the tick.
/// Installed by the composition root (game/instances/InstanceUpkeep.h); called on the tick
/// thread only, holding no lock of the terrain.
class NpcTickInstancePassHost {
public:
    virtual ~NpcTickInstancePassHost() = default;
    /// One instance's upkeep; `rng` is the tick's generator, shared by its instances.
    virtual void TickInstance(Terrain& terrain, uint64_t instanceId, TIME now, XOrShift_RNG_64& rng) = 0;
};

/// No further passes: for tests of the NPCs' own part of the tick.
class NoNpcTickPasses final : public NpcTickPassHost {};

/// The NPC tick of a terrain: false only once the terrain has been released (the tick event
/// then ends). Runs on a thread of the fast scheduler.
bool DoNPCTick(Terrain& terrain, TIME now);

/// Runs DoNPCTick every 50 ms for its terrain (on the fast scheduler, the first time at once)
/// with its due time; ends when the terrain is gone or released. Does not keep the terrain
/// alive.
class TickEventNpcTick final : public TickEvent {
public:
    static constexpr int32_t kIntervalMs = 50;
    explicit TickEventNpcTick(WeakPointer<Terrain> terrain)
        : TickEvent(-1, EFirstRun::AtOnce, kIntervalMs), terrain(std::move(terrain)) {}

    void Cancel() override {}
    void DoTickAction() override;
    int32_t GetType() const override { return TICKEVENT_NPC_TICK; }
    int32_t GetCategory() const override { return TICKEVENT_CATEGORY_TERRAIN; }

    const WeakPointer<Terrain> terrain;
};
