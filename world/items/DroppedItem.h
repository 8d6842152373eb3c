#pragma once
// A pile of item stacks lying in the world: on a terrain it falls and slides, is picked up by a
// player who walks onto it and merges with piles near it, and is saved with its chunk; in space
// it drifts to the nearest player ship and goes to its owner (its space tick is the universe's,
// universe/SpaceDroppedItems.h). Every pile goes after 6000 ticks of the NPC ticks that drive
// it (terrain/NpcTick.h and the sectors' tick), five minutes.
#include <array>
#include <cstdint>
#include <vector>

#include "core/Mutex.h"
#include "core/PhaseSet.h"
#include "core/SharedPointer.h"
#include "core/Time.h"
#include "core/UniversePosition.h"
#include "core/Vector.h"
#include "items/InventoryItem.h"
#include "physics/ContactState.h"
#include "terrain/ChunkObjects.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainRecords.h"
#include "world/items/DroppedItemHandle.h"
#include "world/players/PlayerHandle.h"

class NetworkPacket;
struct NpcTickSnapshot_t;

/// One pile. Created by Create (a terrain), CreateInSpace or Load, and held by the registry, its
/// chunk or its sector cell. Every field is guarded by GetMutex(), one of 128 stripe locks chosen
/// by the low seven bits of the id; the operations below say which locks they take.
class DroppedItem_t final : public ChunkDroppedItem {
public:
    static constexpr uint32_t kLifetimeTicks = 6000;
    static constexpr uint32_t kPickupDelayTicks = 40;
    static constexpr uint64_t kNoInstance = ~uint64_t(0);
    /// The head length the writer puts; a reader takes up to kMaxHeadLength and skips the rest.
    static constexpr uint32_t kHeadLength = 80;
    static constexpr uint32_t kMaxHeadLength = 4096;
    /// The most instance-data bytes one stored stack may carry.
    static constexpr uint64_t kMaxStackData = 65535;
    /// The character event that removes a pile from the clients' view.
    static constexpr uint8_t kRemovedEvent = 12;

    ~DroppedItem_t() override;

    // --- creation and the registry -------------------------------------------------------------
    /// A new pile on `terrain` in `chunk` holding a copy of `stack`, with the next id, phase set
    /// {phase} and a pickup delay of 40 ticks; registered. The caller files it in the chunk.
    static SharedPointer<DroppedItem_t> Create(const SharedPointer<Terrain>& terrain, TerrainRecords::ChunkContainer_t* chunk,
                                               const VECTOR3<double>& position, float reportedVerticalVelocity,
                                               const VECTOR3<float>& motion, const InventoryItem_t& stack, uint64_t phase,
                                               uint64_t terrainInstance);
    /// A pile in space at `key` (position relative to its object) that takes over `stacks`;
    /// registered. Empty, creating nothing, for no stacks.
    static SharedPointer<DroppedItem_t> CreateInSpace(const SpaceLocationKey& key,
                                                      const UniversePositionHighPrecision_t& position,
                                                      std::vector<InventoryItem_t> stacks);
    /// The registered pile of that id; empty when none.
    static SharedPointer<DroppedItem_t> Find(uint64_t id);
    /// Takes the pile's id out of the registry. Called without the pile's lock.
    static void Unregister(const DroppedItem_t& pile);
    /// The id counter: a new pile takes counter + 1. Restored from "server.info" at start-up.
    static void SetIDCounter(uint64_t value);
    static uint64_t GetIDCounter();

    // --- the chunk's side file ------------------------------------------------------------------
    /// Appends the pile's record (big-endian: u32 head length 80, the head, the stacks, the
    /// phases). The caller holds GetMutex(). Fails, appending nothing, for a stack whose data
    /// exceeds kMaxStackData.
    bool Save(std::vector<uint8_t>& out) const;
    /// Reads one record from `records`, advancing it past the record whenever its lengths can be
    /// trusted, and registers the pile under its stored id for `terrain`'s `chunk`. Empty when the
    /// record is damaged (logged as ERROR): a length beyond the bytes left, a head shorter than
    /// its fields, too much stack data; then `records` skips to the end of what it holds.
    static SharedPointer<DroppedItem_t> Load(Network::CBuffer_t& records, const SharedPointer<Terrain>& terrain,
                                             TerrainRecords::ChunkContainer_t* chunk, uint64_t terrainInstance);

    // --- ticks ------------------------------------------------------------------------------------
    /// One terrain NPC tick of the pile on `snapshot`: age, pick-up by the nearest player who
    /// stands on it, merging into the nearest pile within 1.0, the movement step and its position
    /// packet; removes the pile (removal event to the chunk's viewers) when it was taken, merged,
    /// reached its lifetime or lost its terrain. Takes the locks it needs; the caller holds none.
    static void DoTick(const SharedPointer<DroppedItem_t>& pile, const NpcTickSnapshot_t& snapshot, TIME now);
    /// Places the pile's stacks into `player`'s bags, sending the received stacks, the set-item
    /// parts of a player stored elsewhere and the inventory update. True when the whole pile was
    /// taken (the pile is then marked removed, so that no one else takes it). Takes the player's
    /// lock and the pile's together; the caller holds neither.
    static bool PickUp(const SharedPointer<DroppedItem_t>& pile, const SharedPointer<Player_t>& player);
    /// The position packet (type 81) of a pile in space at `position` (relative to its location
    /// key) moving at `velocity`: what a player entering its surroundings is sent (velocity 0) and
    /// what its space tick sends (universe/SpaceDroppedItems.h). The caller holds GetMutex().
    SharedPointer<NetworkPacket> SendUniversePosition(const UniversePositionHighPrecision_t& position,
                                                      const VECTOR3<float>& velocity = {0, 0, 0}) const;
    static constexpr uint16_t kSpacePositionFlags = 8;

    // --- what the chunk asks (terrain/ChunkObjects.h) -------------------------------------------
    SharedMutex& GetMutex() const override;
    bool WriteSideFileRecord(std::vector<uint8_t>& out) const override { return Save(out); }
    void DetachFromChunk() override;
    void RemoveFromRegistry() override { Unregister(*this); }
    uint64_t GetItemId() const override { return id; }
    VECTOR3<double> GetPosition() const override { return position; }
    VECTOR3<float> GetVelocity() const override { return reportedVelocity; }
    VECTOR3<float> GetOrientation() const override { return motion; }

    // Fields, guarded by GetMutex().
    SharedPointer<Terrain> terrain;                    ///< empty in space and once unloaded
    TerrainRecords::ChunkContainer_t* chunk = nullptr; ///< not owned; none in space and once unloaded
    const uint64_t id;
    VECTOR3<double> position{};                ///< terrain coordinates of the bottom centre
    UniversePositionHighPrecision_t spacePosition{}; ///< in space, relative to the location key
    VECTOR3<float> reportedVelocity{};         ///< sent as the velocity; movement leaves it
    VECTOR3<float> motion{};                   ///< units per second, updated by each movement step
    float verticalSpeed = 0;
    Physics::State_t flags;
    uint64_t phase = 0;
    PhaseSet_t phases;
    bool removed = false;
    bool moving = false;
    uint32_t moveCounter = 0;
    uint64_t terrainInstance = kNoInstance;
    uint32_t age = 0;
    uint32_t pickupDelay = kPickupDelayTicks;
    SpaceLocationKey spaceLocation{};
    std::vector<InventoryItem_t> stacks;

private:
    explicit DroppedItem_t(uint64_t id_) : id(id_) {}
    static SharedPointer<DroppedItem_t> Register(DroppedItem_t* pile);
};

/// Moves a terrain pile from (oldKey, oldInstance) to (newKey, newInstance): a changed chunk takes
/// it out of the chunk it records (nothing at all when it is not there) into the new one, loaded
/// when it is not. With an `update`, the viewers of the new chunk get it when `sendUpdate`, and
/// the viewers of the old chunk who do not view the new one are told the pile left their view.
/// A move within one chunk with nothing to send returns at once. Takes the chunks' entity stripes
/// exclusively, then the pile's lock; the caller holds neither.
void MoveDroppedItemToChunk(const SharedPointer<Terrain>& terrain, const TerrainRecords::ChunkKey_t& oldKey,
                            uint64_t oldInstance, const TerrainRecords::ChunkKey_t& newKey, uint64_t newInstance,
                            DroppedItem_t& pile, const SharedPointer<NetworkPacket>& update, bool sendUpdate);
