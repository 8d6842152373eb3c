/*
 * Keeps the piles of items lying in the world: creates or loads them, registers them by id and
 * ticks them until they are taken, merged or expired. DoTick copies a pile's state under its lock,
 * then searches a snapshot of the chunks and runs the physics with that lock released. Whatever
 * was read earlier is therefore checked again under the lock, and the `removed` flag decides
 * between rivals. Where several locks are needed, the chunk stripe comes before the pile's. A pile
 * on a terrain is held by the registry and by its chunk's list, and RemoveFromTerrain clears both.
 */
#include "world/items/DroppedItem.h"

// The piles: their registry and id counter, their stored record, their terrain tick (pick-up,
// merging, movement, removal) and their space tick.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <span>
#include <string>
#include <unordered_map>

#include "core/BoundedReader.h"
#include "core/Collision.h"
#include "core/Host.h"
#include "core/Log.h"
#include "items/Item.h"
#include "items/ItemDefinitions.h"
#include "net/NetworkPacket.h"
#include "net/packets/CharacterInfoPackets.h"
#include "net/packets/ItemPackets.h"
#include "net/packets/MovementPackets.h"
#include "physics/BlockShapes.h"
#include "physics/Physics.h"
#include "terrain/NpcTick.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainRecords.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainChunkAccess.h"
#include "terrain/TerrainGeometry.h"
#include "terrain/TerrainPlayerHost.h"
#include "world/players/AtomicPlayerActions.h"
#include "world/players/Player.h"
#include "world/players/PlayerPackets.h"


namespace {

// Must stay a power of two, because GetMutex picks the stripe with the mask kStripeCount - 1.
constexpr size_t kStripeCount = 128;
// Piles lock through these stripes: two piles of one stripe share a lock (it is recursive, so
// a merge of two such piles takes it twice).
std::array<SharedMutex, kStripeCount> g_stripes;

SharedMutex g_registryLock;
// The entries are owning handles, so a registered pile stays alive until Unregister, even when no
// chunk lists it.
std::unordered_map<uint64_t, SharedPointer<DroppedItem_t>> g_registry; // guarded by g_registryLock
// Holds the last id handed out. Create and CreateInSpace add 1 to it, so the first id is 1 and 0
// stays free; Load refuses a record with id 0.
std::atomic<uint64_t> g_idCounter{0};

// The terrain tick's distances and box.
constexpr double kPickUpDistanceSquared = 0.31640625; // 0.5625²
// Compared with squared lengths, so no root is needed per candidate; FindMergeTarget takes the
// root once for its range along x.
constexpr double kMergeDistanceSquared = 1.0;
constexpr double kBoxLift = 0.0625;                     // the box's centre above the pile's position
// Half sizes: the box is 0.125 wide and 0.0625 high. With the lift it spans from 0.03125 to
// 0.09375 above the pile's position.
constexpr VECTOR3<double> kBoxHalfExtents{0.0625, 0.03125, 0.0625};
constexpr double kStuckRaise = 0.125;
constexpr double kTickSeconds = 0.05;
// Over one tick of 0.05 s this amounts to 2 units per second, so a pile sliding at 5 units per
// second needs three ticks to come to rest.
constexpr double kSlideBraking = 40.0; // units per second squared towards rest
constexpr int64_t kChunkEdge = 64;
constexpr uint16_t kTerrainPositionFlags = 0x407;
// Both periods count move steps, one per tick: 100 steps are 5 seconds and 5 steps a quarter of a
// second.
constexpr uint32_t kForcedSendPeriod = 100;
constexpr uint32_t kMovingSendPeriod = 5;
constexpr int kPositionQueue = 1;
constexpr int kRemovalQueue = 2;
constexpr int kItemQueue = 2;
constexpr uint8_t kReceivedBag = NetworkPacketItem::kLootRewardsBag;

// The shortest stored pile: the head length, the head, and nothing more.
constexpr uint64_t kStackHeaderBytes = 20;

// Only logs. The caller decides whether this record alone is skipped or the rest of the buffer is
// given up.
void ReportDamagedRecord(const std::string& why) {
    Log(LOGFILE_ERROR, LOG_ERROR, "A stored item pile is damaged (" + why + "); it is left out of its chunk.");
}

// The bytes of one record, big-endian.
struct RecordWriter_t {
    std::vector<uint8_t>& out;
    template <class T> void Put(T value) {
        uint8_t bytes[sizeof(T)];
        std::memcpy(bytes, &value, sizeof(T));
        // The stored order must not depend on the machine, so a little-endian host reverses the
        // bytes: a 32-bit 20 is written as 00 00 00 14.
        if constexpr (std::endian::native == std::endian::little)
            std::reverse(bytes, bytes + sizeof(T));
        out.insert(out.end(), bytes, bytes + sizeof(T));
    }
};

// An exact comparison: negative zero counts as zero, while the smallest remaining speed still
// counts as moving and keeps the frequent position packets coming.
bool IsZero(const VECTOR3<float>& v) { return v.x == 0 && v.y == 0 && v.z == 0; }

// The stripe of the chunk a pile lies in, by its key, as the terrain's lock order wants it
// before the pile's own.
SharedMutex& ChunkStripe(Terrain& terrain, const TerrainRecords::ChunkKey_t& key) {
    return TerrainChunkAccess::EntityStripeOf(terrain, key);
}

// Takes a removed terrain pile out of its chunk, telling the chunk's viewers, and out of the
// registry. The chunk's stripe comes first, then the pile's.
void RemoveFromTerrain(const SharedPointer<DroppedItem_t>& pile, Terrain& terrain, const TerrainRecords::ChunkKey_t& key) {
    {
        LOCK stripe(ChunkStripe(terrain, key));
        LOCK own(pile->GetMutex());
        // Set under the pile's lock, so a tick or a PickUp waiting for that lock finds the flag
        // and stops. PickUp and MergeInto may have set it already; setting it again does no harm.
        pile->removed = true;
        // A second call finds no chunk here and sends nothing, so the viewers hear of the removal
        // once.
        if (TerrainRecords::ChunkContainer_t* chunk = pile->chunk) {
            chunk->GetEntityMutex().AssertHeld(); // `stripe`: the pile's chunk is the one of `key`
            const SharedPointer<NetworkPacket> event =
                NetworkPacketCharacterEvent::Single(DroppedItem_t::kRemovedEvent, pile->id);
            TerrainPlayerHost& players = Host<TerrainPlayerHost>::Get();
            for (const auto& [owner, viewer] : chunk->characterReceivers)
                players.SendPacket(viewer, event, kRemovalQueue);
            // This drops the chunk's handle; the caller's `pile` keeps the object alive for the
            // lines below.
            std::erase_if(chunk->droppedItems,
                          [&](const SharedPointer<ChunkDroppedItem>& item) { return item.get() == pile.get(); });
            pile->chunk = nullptr;
        }
        pile->terrain = nullptr;
    }
    // Called after both locks are released, so the registry's lock is not nested inside them here.
    DroppedItem_t::Unregister(*pile);
}

// Whether one of three lines from the pile to the player's body is free of blocks.
bool WayIsFree(Terrain& terrain, const VECTOR3<double>& from, const VECTOR3<double>& to, double step,
               const PhaseSet_t& phases, uint64_t instance, TIME now) {
    const SharedPointer<Player_t> noPlayer;
    // The lines start 0, 0.0625 and 0.125 above the pile and end 0, 1 and 2 times `step` above the
    // player's position. With a step of 0.9 the ends are at 0, 0.9 and 1.8, so a low block need
    // not hide the pile from a standing player.
    for (int i = 0; i < 3; ++i) {
        const VECTOR3<double> a{from.x, from.y + kBoxLift * i, from.z};
        const VECTOR3<double> b{to.x, to.y + step * i, to.z};
        if (Physics::IsWayClear(terrain, a, b, noPlayer, now, phases, instance))
            return true;
    }
    return false;
}

// The nearest listed player who may take the pile now: near enough, not excluded, bound to no
// object, with a free way.
SharedPointer<Player_t> FindCollector(Terrain& terrain, const NpcTickChunk_t& gathered, const VECTOR3<double>& at,
                                      const PhaseSet_t& phases, uint64_t instance, TIME now) {
    // The pointers lead into `gathered.players`, which must stay unchanged until this function
    // returns.
    std::vector<std::pair<double, const NpcTickPlayer_t*>> near;
    for (const NpcTickPlayer_t& entry : gathered.players) {
        if (entry.dead)
            continue;
        // PositionDifference is used instead of a plain subtraction so that a pile and a player on
        // two sides of a planet's seam are still near each other. A distance of exactly 0.5625
        // counts as near.
        const double d = TerrainGeometry::PositionDifference(terrain, at, entry.position).GetLengthSquared();
        if (d <= kPickUpDistanceSquared)
            near.emplace_back(d, &entry);
    }
    // Nearest first, so the first player who passes the tests below is the answer and the block
    // tests for those farther away are saved.
    std::sort(near.begin(), near.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [distance, entry] : near) {
        // The snapshot does not keep its players alive: one who is gone since it was gathered
        // yields an empty handle and is passed over.
        SharedPointer<Player_t> player = entry->character.Lock();
        if (!player)
            continue;
        {
            // Held for this one question and released before the way is tested. The answer may be
            // outdated by the time PickUp runs, which checks death and login state again under its
            // own locks.
            LOCK own(player->GetMutex());
            if (player->HasInteractionObject())
                continue;
        }
        if (WayIsFree(terrain, at, entry->position, entry->extents.y, phases, instance, now))
            return player;
    }
    return {};
}

// The nearest other pile within 1.0 among the gathered chunks around `key`. Each chunk's piles
// are ordered by x: only those within 1.0 along x (in that chunk's coordinates, which differ by
// the circumference across a planet's seam) are measured.
SharedPointer<ChunkDroppedItem> FindMergeTarget(Terrain& terrain, const NpcTickSnapshot_t& snapshot,
                                                const TerrainRecords::ChunkKey_t& key, uint64_t instance,
                                                const DroppedItem_t& self, const VECTOR3<double>& at) {
    SharedPointer<ChunkDroppedItem> found;
    double best = kMergeDistanceSquared;
    const double reach = std::sqrt(kMergeDistanceSquared);
    // Nine chunks, the pile's own and its neighbours, are enough because the reach of 1.0 is far
    // below the chunk edge of 64.
    for (int64_t dx = -kChunkEdge; dx <= kChunkEdge; dx += kChunkEdge)
        for (int64_t dz = -kChunkEdge; dz <= kChunkEdge; dz += kChunkEdge) {
            const TerrainRecords::ChunkKey_t wrapped = TerrainGeometry::WrapChunkKey(terrain, {key.x + dx, key.y + dz});
            // The instance is part of the key, so piles of different instances do not merge.
            auto chunk = snapshot.chunks.find({wrapped, instance});
            if (chunk == snapshot.chunks.end())
                continue;
            // Moves the pile's x into the coordinates of the wrapped chunk. If chunk 6400 wraps to
            // 0, a pile at 6399.5 becomes 6399.5 + (0 - 6400) = -0.5, and piles from -1.5 to 0.5
            // are looked at. Without a wrap the shift is 0.
            const double x = at.x + double(wrapped.x - (key.x + dx));
            const std::vector<NpcTickDroppedItem_t>& piles = chunk->second.droppedItems;
            // The binary search relies on the snapshot's order by x; a pile at exactly x - reach
            // is included.
            auto first = std::lower_bound(piles.begin(), piles.end(), x - reach,
                                          [](const NpcTickDroppedItem_t& p, double v) { return p.position.x < v; });
            for (auto other = first; other != piles.end() && other->position.x <= x + reach; ++other) {
                if (other->item.get() == static_cast<const ChunkDroppedItem*>(&self))
                    continue;
                const double d = TerrainGeometry::PositionDifference(terrain, at, other->position).GetLengthSquared();
                // A first candidate may lie at exactly 1.0; after that only a strictly nearer one
                // replaces it, so of equally distant piles the first one met stays.
                if (d <= best && (!found || d < best)) {
                    best = d;
                    found = other->item;
                }
            }
        }
    return found;
}

// Hands the pile's stacks to `target` under both stripes; true when the pile is now empty and
// to be removed. Only the nearest pile is asked: one that cannot take them leaves the pile as it is.
bool MergeInto(DroppedItem_t& pile, DroppedItem_t& target) {
    // MULTILOCK orders the locks by address and takes a shared stripe once, so two piles merging
    // into each other at the same time cannot block each other.
    MULTILOCK both({&pile.GetMutex(), &target.GetMutex()});
    // The target came from the snapshot and may have been taken, merged or moved out of the world
    // since. When two piles choose each other, the second attempt finds its own pile removed and
    // stops here.
    if (pile.removed || pile.stacks.empty() || target.removed || !target.terrain || !target.chunk ||
        target.stacks.empty() || target.age >= DroppedItem_t::kLifetimeTicks)
        return false;
    // The stacks are appended as they are; equal items are not combined into one stack.
    for (InventoryItem_t& stack : pile.stacks)
        target.stacks.push_back(std::move(stack));
    pile.stacks.clear();
    // The merged pile keeps the younger age and so the longer remaining life: a pile at 100
    // merging into one at 500 leaves it at 99. DoTick has already raised this pile's age for the
    // current tick, which the subtraction takes back; the test for 0 keeps the unsigned value from
    // wrapping.
    target.age = std::min(target.age, pile.age == 0 ? 0 : pile.age - 1);
    // Set under both locks, before the pile leaves its chunk, so that nobody picks up from the
    // emptied pile. The caller then has to call RemoveFromTerrain.
    pile.removed = true;
    return true;
}

// The position packet of a pile on a terrain.
SharedPointer<NetworkPacket> TerrainPositionPacket(const Terrain& terrain, const DroppedItem_t& pile,
                                                   const VECTOR3<double>& at, const VECTOR3<float>& motion,
                                                   float verticalSpeed, uint32_t moveCounter) {
    // The caller holds the pile's lock, since fields of the pile are read here. The `rotation`
    // field carries the reported velocity, of which Create and Load fill only y.
    SharedPointer<NetworkPacketCharacterPositionEx> packet(new NetworkPacketCharacterPositionEx(
        {}, TerrainGeometry::LocationOf(terrain).x, TerrainGeometry::LocationOf(terrain).y, pile.terrainInstance, 1));
    packet->element = {.characterId = pile.id,
                       .position = at,
                       .rotation = pile.reportedVelocity,
                       .direction = motion,
                       .movementFlags = kTerrainPositionFlags,
                       .positionSequence = moveCounter,
                       .movementDelta = {0, 0, 0},
                       .movementValue1 = verticalSpeed,
                       .movementValue2 = 0};
    packet->AddElement();
    return packet;
}

} // namespace

template <> void detail::DeleteShared<DroppedItem_t>(DroppedItem_t* pile) noexcept { delete pile; }

DroppedItem_t::~DroppedItem_t() = default;

// --- creation and the registry ---------------------------------------------------------------------

SharedPointer<DroppedItem_t> DroppedItem_t::Register(DroppedItem_t* pile) {
    // The handle takes ownership before the map is touched, so the pile is freed if the insertion
    // throws.
    SharedPointer<DroppedItem_t> handle(pile);
    LOCK guard(g_registryLock);
    // An entry with the same id would be replaced, so callers must bring a free id: a new one from
    // the counter, or one that Load has looked up first.
    g_registry[handle->id] = handle;
    return handle;
}

// Registers the pile but does not add it to the list of `chunk`. The caller has to do that,
// because MoveDroppedItemToChunk gives up on a pile it cannot find there.
SharedPointer<DroppedItem_t> DroppedItem_t::Create(const SharedPointer<Terrain>& terrain,
                                                   TerrainRecords::ChunkContainer_t* chunk,
                                                   const VECTOR3<double>& position, float reportedVerticalVelocity,
                                                   const VECTOR3<float>& motion, const InventoryItem_t& stack,
                                                   uint64_t phase, uint64_t terrainInstance) {
    auto* pile = new DroppedItem_t(g_idCounter.fetch_add(1) + 1);
    pile->terrain = terrain;
    pile->chunk = chunk;
    pile->position = position;
    pile->reportedVelocity = {0, reportedVerticalVelocity, 0};
    pile->motion = motion;
    pile->phase = phase;
    pile->phases = {phase};
    pile->terrainInstance = terrainInstance;
    // Without a terrain the pile gets the key of free space.
    pile->spaceLocation = terrain ? TerrainGeometry::LocationOf(*terrain) : kFreeSpaceLocationKey;
    pile->stacks.push_back(stack);
    return Register(pile);
}

SharedPointer<DroppedItem_t> DroppedItem_t::CreateInSpace(const SpaceLocationKey& key,
                                                          const UniversePositionHighPrecision_t& position,
                                                          std::vector<InventoryItem_t> stacks) {
    // Checked before an id is drawn, so an empty request uses none up.
    if (stacks.empty())
        return {};
    auto* pile = new DroppedItem_t(g_idCounter.fetch_add(1) + 1);
    pile->spaceLocation = key;
    pile->spacePosition = position;
    pile->stacks = std::move(stacks);
    return Register(pile);
}

SharedPointer<DroppedItem_t> DroppedItem_t::Find(uint64_t id) {
    // The handle is copied under the lock, so the pile cannot be destroyed while the caller uses
    // it. It may still be removed from the world at once: test `removed` under the pile's own lock
    // before changing it.
    SHAREDLOCK guard(g_registryLock);
    auto found = g_registry.find(id);
    return found == g_registry.end() ? SharedPointer<DroppedItem_t>() : found->second;
}

void DroppedItem_t::Unregister(const DroppedItem_t& pile) {
    SharedPointer<DroppedItem_t> released; // dropped after the registry's lock
    LOCK guard(g_registryLock);
    auto found = g_registry.find(pile.id);
    // The address is compared as well as the id, so another pile registered under the same id is
    // left in place.
    if (found != g_registry.end() && found->second.get() == &pile) {
        released = std::move(found->second);
        g_registry.erase(found);
    }
    guard.Unlock();
}

// The next pile gets value + 1. Load does not raise the counter, so the value must not lie below
// the ids of the stored piles, or a new pile could take the registry entry of a loaded one.
void DroppedItem_t::SetIDCounter(uint64_t value) { g_idCounter.exchange(value); }
uint64_t DroppedItem_t::GetIDCounter() { return g_idCounter.load(); }

// The low seven bits of the id choose the stripe: piles 5 and 133 share one, while neighbouring
// ids get different ones.
SharedMutex& DroppedItem_t::GetMutex() const { return g_stripes[id & (kStripeCount - 1)]; }

// Takes no lock and leaves both `removed` and the chunk's list as they are. A later DoTick finds
// no terrain and then only unregisters the pile, without telling any viewer.
void DroppedItem_t::DetachFromChunk() {
    chunk = nullptr;
    terrain = nullptr;
}

// --- the stored record -------------------------------------------------------------------------------

bool DroppedItem_t::Save(std::vector<uint8_t>& out) const {
    // All stacks are tested before the first byte is written, so a refusal leaves `out` untouched.
    // The limit is the one Load enforces; a larger stack would make Load give up every later
    // record too.
    for (const InventoryItem_t& stack : stacks)
        if (stack.data.size() > kMaxStackData)
            return false;
    // Vertical speed, contact flags, pick-up delay and move counter are not stored, and the
    // instance has to be supplied again by the caller of Load.
    RecordWriter_t w{out};
    w.Put(kHeadLength);
    w.Put(id);
    w.Put(position.x);
    w.Put(position.y);
    w.Put(position.z);
    // Only the y part is kept, widened to a double; Load narrows it again and sets x and z to 0.
    w.Put(double(reportedVelocity.y));
    w.Put(motion.x);
    w.Put(motion.y);
    w.Put(motion.z);
    w.Put(uint64_t(stacks.size()));
    w.Put(age);
    w.Put(phase);
    // Only the number of phases belongs to the head. The phases themselves follow the stacks, so a
    // reader has to walk over all stacks to reach them.
    w.Put(uint64_t(phases.size()));
    for (const InventoryItem_t& stack : stacks) {
        // Each stack has a header that Load reads as 8 + 8 + 2 + 2 = 20 bytes, matching
        // kStackHeaderBytes, followed by its data.
        w.Put(stack.id);
        w.Put(uint64_t(stack.data.size()));
        w.Put(stack.flags);
        w.Put(stack.count);
        out.insert(out.end(), stack.data.begin(), stack.data.end());
    }
    for (uint64_t p : phases)
        w.Put(p);
    return true;
}

SharedPointer<DroppedItem_t> DroppedItem_t::Load(Network::CBuffer_t& records, const SharedPointer<Terrain>& terrain,
                                                 TerrainRecords::ChunkContainer_t* chunk, uint64_t terrainInstance) {
    // Reading goes through `r`; the caller's `records` moves on only at `r.Rest()` below, or to
    // its end when the rest is given up.
    Network::BoundedReader r(records);
    // A length that cannot be trusted loses the place of every later record: the rest is given up.
    auto giveUp = [&](const std::string& why) {
        ReportDamagedRecord(why);
        records.Skip(records.remaining);
        return SharedPointer<DroppedItem_t>();
    };
    uint32_t headLength = 0;
    if (!r.Value(headLength, "a head length"))
        return giveUp("its head length runs past the end");
    // A shorter head would lack fields read below. A longer one, up to the maximum, is accepted
    // and its extra bytes are ignored.
    if (headLength < kHeadLength || headLength > kMaxHeadLength || headLength > r.Remaining())
        return giveUp("a head length of " + std::to_string(headLength));
    std::span<const uint8_t> headBytes;
    r.Bytes(headLength, headBytes, "a head");
    // The head has a reader of its own, so `r` already stands at the first stack however many
    // bytes of the head are used.
    Network::BoundedReader head(headBytes);
    uint64_t id = 0, stackCount = 0, phase = 0, phaseCount = 0;
    VECTOR3<double> at{};
    double reported = 0;
    VECTOR3<float> motion{};
    uint32_t age = 0;
    // The order must match the one Save writes. The length test above guarantees the bytes, so no
    // check follows.
    head(id)(at.x)(at.y)(at.z)(reported)(motion.x)(motion.y)(motion.z)(stackCount)(age)(phase)(phaseCount);
    // Tested before the loop so that a damaged count cannot start a huge one: 100 remaining bytes
    // hold at most 5 stack headers of 20.
    if (!r.Fits(stackCount, kStackHeaderBytes, "stacks"))
        return giveUp(std::to_string(stackCount) + " stacks in " + std::to_string(r.Remaining()) + " bytes");
    std::vector<InventoryItem_t> stacks;
    bool unknownItem = false;
    for (uint64_t i = 0; i < stackCount; ++i) {
        uint64_t itemId = 0, dataLength = 0;
        uint16_t flags = 0, count = 0;
        r(itemId)(dataLength)(flags)(count);
        if (!r.Ok())
            return giveUp("a stack header runs past the end");
        // Both limits are tested before the vector is made, so a damaged length cannot ask for a
        // huge allocation.
        if (dataLength > kMaxStackData || dataLength > r.Remaining())
            return giveUp("a stack of " + std::to_string(dataLength) + " data bytes");
        std::vector<uint8_t> data(static_cast<size_t>(dataLength));
        r.Bytes(data.data(), dataLength, "stack data");
        SharedPointer<const Item> item = ItemManager::GetItem(itemId);
        // The stack's data has been read by now, so leaving the stack out keeps the reader at the
        // next header.
        if (!item) {
            unknownItem = true;
            continue;
        }
        // A stack with count 0 is dropped without a message; if no other stack remains, the pile
        // is refused below.
        if (count != 0)
            stacks.emplace_back(itemId, std::move(data), flags, count, std::move(item));
    }
    if (!r.Fits(phaseCount, sizeof(uint64_t), "phases"))
        return giveUp(std::to_string(phaseCount) + " phases in " + std::to_string(r.Remaining()) + " bytes");
    PhaseSet_t phases;
    for (uint64_t i = 0; i < phaseCount; ++i) {
        uint64_t p = 0;
        r(p);
        phases.insert(p);
    }
    // Commits the position behind this record. The returns below give an empty handle, but the
    // caller can go on with the next pile.
    records = r.Rest();
    // From here the record's bounds were sound: a pile that cannot be used is skipped alone.
    if (unknownItem)
        Log(LOGFILE_ERROR, LOG_WARNING, "A stored item pile holds an item that is not defined; that stack is dropped.");
    if (stacks.empty()) {
        ReportDamagedRecord("it holds no stack");
        return {};
    }
    // Id 0 is refused with the same message as an id that is already registered.
    if (id == 0 || Find(id)) {
        ReportDamagedRecord("its id " + std::to_string(id) + " is taken");
        return {};
    }
    // The pile's main phase is part of the set even if the stored list lacks it, as it is in
    // Create.
    phases.insert(phase);
    auto* pile = new DroppedItem_t(id);
    pile->terrain = terrain;
    pile->chunk = chunk;
    pile->position = at;
    pile->reportedVelocity = {0, float(reported), 0};
    pile->motion = motion;
    pile->age = age;
    pile->phase = phase;
    pile->phases = std::move(phases);
    pile->terrainInstance = terrainInstance;
    pile->spaceLocation = terrain ? TerrainGeometry::LocationOf(*terrain) : kFreeSpaceLocationKey;
    pile->stacks = std::move(stacks);
    return Register(pile);
}

// --- pick-up ---------------------------------------------------------------------------------------------

bool DroppedItem_t::PickUp(const SharedPointer<DroppedItem_t>& pile, const SharedPointer<Player_t>& player) {
    if (!pile || !player)
        return false;
    Player_t::ChangedSlots changed;
    std::vector<InventoryItem_t> received;
    bool whole = false;
    {
        // Both locks are held until the bags and the pile agree, so no one sees an item in both
        // places or in neither.
        MULTILOCK both(player->GetMutex(), pile->GetMutex());
        // The removed flag first: of two takers only the first finds the pile.
        if (pile->removed || pile->stacks.empty() || player->IsDead() ||
            player->loginState.load() != ELoginState::InWorld)
            return false;
        // Filled by PlaceItemInInventory and used by the catch block to put the bags back.
        Player_t::InventoryOriginals originals;
        std::vector<InventoryItem_t> rest;
        try {
            for (InventoryItem_t& stack : pile->stacks) {
                // A copy is placed: the pile changes only once every stack found its place.
                const uint16_t before = stack.count;
                InventoryItem_t placing = stack;
                player->PlaceItemInInventory(placing, changed, &originals);
                // What is left in `placing` did not fit: from a stack of 10 with 3 left, 7 were
                // placed; an empty `placing` means all 10. The `min` keeps the subtraction from
                // going below 0.
                const uint16_t placed = placing.IsEmpty() ? before : uint16_t(before - std::min(before, placing.count));
                if (placed != 0) {
                    InventoryItem_t part = stack;
                    part.count = placed;
                    const uint16_t maxStack = stack.item ? stack.item->GetMaxStackSize() : 1;
                    // Joins equal parts for the messages to the player only. With a maximum of 64,
                    // a part of 20 joins one of 40 to make 60; a further 10 would make 70 and gets
                    // an entry of its own.
                    auto same = std::find_if(received.begin(), received.end(), [&](const InventoryItem_t& r) {
                        return r.id == part.id && r.flags == part.flags && r.data == part.data &&
                               uint32_t(r.count) + placed <= maxStack;
                    });
                    if (same != received.end())
                        same->count = uint16_t(same->count + placed);
                    else
                        received.push_back(std::move(part));
                }
                // What the bags could not hold stays in the pile, in the original order of the
                // stacks.
                if (placed < before) {
                    InventoryItem_t left = stack;
                    left.count = uint16_t(before - placed);
                    rest.push_back(std::move(left));
                }
            }
        } catch (...) {
            // A placement that failed half-way gives the bags back as they were; the pile is whole.
            player->ApplyInventoryChanges(originals);
            throw;
        }
        pile->stacks = std::move(rest);
        whole = pile->stacks.empty();
        // Marks the emptied pile while it is still locked. It remains in its chunk and in the
        // registry until the caller removes it, which is what the result true asks for.
        if (whole)
            pile->removed = true;
        const SharedPointer<NetworkPeer> peer = PlayerAsPeer(player);
        for (const InventoryItem_t& stack : received)
            NetworkPacket::Send(SharedPointer<NetworkPacket>(new NetworkPacketItem(
                                    GetPlayerAddressedIds(player.get()), peer, stack.id, stack.data, stack.flags,
                                    stack.count, 0, kReceivedBag, -1)),
                                peer, kItemQueue);
        // This player's stored state lives on another server, so the changed slots are also sent
        // there, still under the player's lock.
        if (player->homeId != Player_t::kNone && !changed.empty()) {
            AtomicPlayerActionParts parts;
            player->MakeSetItemActions(parts, changed);
            if (!parts.empty())
                SendAtomicPlayerAction(player, std::move(parts));
        }
    }
    // Sent after both locks are released, and also when only a part of the pile was taken.
    if (!changed.empty())
        Player_t::SendInventoryUpdate(player, changed, true);
    // False covers both a refusal and a partial pick-up; the pile stays in the world in either
    // case.
    return whole;
}

// --- the terrain tick ----------------------------------------------------------------------------------

void DroppedItem_t::DoTick(const SharedPointer<DroppedItem_t>& pile, const NpcTickSnapshot_t& snapshot, TIME now) {
    SharedPointer<Terrain> terrain;
    bool hasChunk = false, mayBeTaken = false;
    TerrainRecords::ChunkKey_t key{};
    VECTOR3<double> at{};
    PhaseSet_t phases;
    uint64_t instance = kNoInstance;
    {
        LOCK own(pile->GetMutex());
        if (pile->removed)
            return;
        ++pile->age;
        // These copies serve the searches below, which run without the pile's lock. The handle
        // also keeps the terrain alive for the whole tick.
        terrain = pile->terrain;
        hasChunk = pile->chunk != nullptr;
        if (hasChunk)
            key = pile->chunk->key;
        instance = pile->terrainInstance;
        // Nobody takes a pile in the ticks its delay lasts: it counts down after this tick's turn.
        mayBeTaken = pile->pickupDelay == 0;
        // With a delay of 2, this tick and the next one offer the pile to nobody, and the third
        // one does.
        if (pile->pickupDelay != 0)
            --pile->pickupDelay;
        at = pile->position;
        phases = pile->phases;
    }
    if (terrain && hasChunk) {
        auto gathered = snapshot.chunks.find({key, instance});
        if (mayBeTaken && gathered != snapshot.chunks.end() && !gathered->second.players.empty())
            if (SharedPointer<Player_t> player = FindCollector(*terrain, gathered->second, at, phases, instance, now))
                if (PickUp(pile, player)) {
                    RemoveFromTerrain(pile, *terrain, key);
                    return;
                }
        if (SharedPointer<ChunkDroppedItem> other = FindMergeTarget(*terrain, snapshot, key, instance, *pile, at)) {
            SharedPointer<DroppedItem_t> target(other);
            if (target && MergeInto(*pile, *target)) {
                RemoveFromTerrain(pile, *terrain, key);
                return;
            }
        }
    }

    // The movement step, outside the pile's lock: the physics reads the terrain under its chunk
    // locks, which come before any pile's.
    Physics::Carried_t carried;
    uint32_t moveCounter = 0;
    {
        LOCK own(pile->GetMutex());
        ++pile->moveCounter;
        moveCounter = pile->moveCounter;
        // The lock was free since the first part of the tick, so another taker or a merge may have
        // finished the pile meanwhile.
        if (pile->removed)
            return;
        if (pile->age >= kLifetimeTicks || !pile->terrain) {
            // Released first because RemoveFromTerrain takes the chunk's stripe before the pile's
            // lock; keeping this one would reverse the order.
            own.Unlock();
            if (terrain && hasChunk)
                RemoveFromTerrain(pile, *terrain, key);
            else
                Unregister(*pile);
            return;
        }
        // The last step ended blocked. Its vertical speed is dropped so that gravity does not add
        // up over the ticks in which the pile is stuck.
        if (pile->flags.blocked) {
            pile->verticalSpeed = 0;
            pile->flags.blocked = false;
        }
        // `carried` goes both ways: the step starts from these values and leaves the new velocity,
        // vertical speed and contact in it.
        carried.velocity = {pile->motion.x, pile->motion.y, pile->motion.z};
        carried.verticalSpeed = pile->verticalSpeed;
        carried.contact = pile->flags;
        at = pile->position;
    }
    // The same braking applies whatever argument is passed, so the pile slides alike everywhere.
    auto slide = [](uint64_t) { return std::pair<double, double>{kSlideBraking, 0.0}; };
    const SharedPointer<Player_t> noPlayer;
    // The physics moves the box's centre, 0.0625 above the pile's position, and the lines below
    // take the lift off again. The intent is zero, so only the carried motion and gravity move the
    // pile. The result is wrapped because a slide may cross the planet's seam.
    const VECTOR3<double> centre = TerrainGeometry::WrapPosition(
        *terrain, Physics::Move<CollisionEntry>({.terrain = terrain.get(),
                                                 .shapes = Physics::CollectBlockShapes,
                                                 .player = noPlayer,
                                                 .time = now,
                                                 .phases = phases,
                                                 .instanceId = instance},
                                                {.box = {{at.x, at.y + kBoxLift, at.z}, kBoxHalfExtents},
                                                 .probeHalfExtents = kBoxHalfExtents,
                                                 .probeOffset = {0, 0, 0}},
                                                {.intent = {0, 0, 0},
                                                 .timeStep = kTickSeconds,
                                                 .mediumRule = slide,
                                                 .gravity = -double(TerrainGeometry::GravityOf(*terrain))},
                                                carried));
    VECTOR3<double> moved{centre.x, centre.y - kBoxLift, centre.z};
    // A stuck pile is lifted by 0.125 per tick until a step ends unblocked, which brings it out of
    // a block placed over it.
    if (carried.contact.blocked)
        moved.y += kStuckRaise;
    const VECTOR3<float> motion{float(carried.velocity.x), float(carried.velocity.y), float(carried.velocity.z)};
    const float verticalSpeed = float(carried.verticalSpeed);
    // Steps 1, 101, 201 and so on send a packet even at rest; steps 5, 10, 15 do so only while the
    // pile has motion. A pile just made is thus reported on its first tick.
    const bool force = moveCounter % kForcedSendPeriod == 1 || (moveCounter % kMovingSendPeriod == 0 && !IsZero(motion));
    SharedPointer<NetworkPacket> packet;
    {
        LOCK own(pile->GetMutex());
        // A pile taken during the physics step must not get a new position or be announced again
        // after its removal.
        if (pile->removed)
            return;
        pile->position = moved;
        pile->motion = motion;
        pile->verticalSpeed = verticalSpeed;
        pile->flags = carried.contact;
        if (force)
            packet = TerrainPositionPacket(*terrain, *pile, moved, motion, verticalSpeed, moveCounter);
    }
    // The pile follows its position into the chunk it slid into; a step without a packet only
    // moves it between the chunks' registers.
    if (hasChunk)
        MoveDroppedItemToChunk(terrain, key, instance, TerrainGeometry::ChunkKeyOf(*terrain, moved.x, moved.z),
                               instance, *pile, packet, force);
}

// Moves a pile between two chunks' lists and tells the viewers. The locks come in the order gate,
// chunk stripes, pile, so the caller must hold none of them.
void MoveDroppedItemToChunk(const SharedPointer<Terrain>& terrain, const TerrainRecords::ChunkKey_t& oldKey,
                            uint64_t oldInstance, const TerrainRecords::ChunkKey_t& newKey, uint64_t newInstance,
                            DroppedItem_t& pile, const SharedPointer<NetworkPacket>& update,
                            bool sendUpdate) {
    if (!terrain)
        return;
    // Both keys are wrapped before they are compared, so a key beyond the seam equals that of the
    // chunk it stands for and does not count as a move.
    const TerrainRecords::ChunkKey_t from = TerrainGeometry::WrapChunkKey(*terrain, oldKey),
                                     to = TerrainGeometry::WrapChunkKey(*terrain, newKey);
    const bool changed = from != to || oldInstance != newInstance;
    if (!changed && !(update && sendUpdate))
        return;
    SharedMutex& oldStripe = ChunkStripe(*terrain, from);
    SharedMutex& newStripe = ChunkStripe(*terrain, to);
    std::vector<MutexBase*> stripes{&oldStripe};
    // Two chunks may share a stripe, which is then listed once.
    if (&newStripe != &oldStripe)
        stripes.push_back(&newStripe);
    while (true) {
        // A save encodes every chunk's piles under this gate: it finds the pile in one chunk.
        std::unique_ptr<Lockable> gate;
        // Taken shared, so moves do not hold each other up. A pile that stays in its chunk cannot
        // be missed or saved twice and needs no gate.
        if (changed)
            gate = std::make_unique<SHAREDLOCK>(TerrainChunkAccess::NpcMoveGateOf(*terrain));
        auto guard = std::make_unique<MULTILOCK>(std::span<MutexBase* const>(stripes));
        TerrainRecords::ChunkContainer_t* newChunk =
            TerrainChunkAccess::GetChunk(*terrain, to, {.instanceId = newInstance});
        if (!newChunk) {
            // Loading takes the stripes itself: released here, looked up again afterwards.
            guard.reset();
            gate.reset();
            // The result is not used: the chunk may be gone again before the stripes are retaken,
            // so the loop looks it up anew under them.
            TerrainChunkAccess::GetChunk(*terrain, to,
                                         {.load = true, .lock = EChunkLock::EntityShared, .instanceId = newInstance});
            continue;
        }
        TerrainRecords::ChunkContainer_t* oldChunk = nullptr;
        {
            LOCK own(pile.GetMutex());
            oldChunk = pile.chunk;
            // The pile was removed or detached while no lock was held; adding it to the new chunk
            // would bring it back.
            if (!oldChunk)
                return;
            if (changed) {
                // The stripes taken by key above are the ones of these chunks.
                oldChunk->GetEntityMutex().AssertHeld();
                newChunk->GetEntityMutex().AssertHeld();
                auto found = std::find_if(oldChunk->droppedItems.begin(), oldChunk->droppedItems.end(),
                                          [&](const SharedPointer<ChunkDroppedItem>& item) { return item.get() == &pile; });
                if (found == oldChunk->droppedItems.end())
                    return;
                // The handle itself moves from one list to the other, so the pile's chunk pointer
                // and the lists change together under both stripes and the pile's lock.
                SharedPointer<ChunkDroppedItem> handle = std::move(*found);
                oldChunk->droppedItems.erase(found);
                pile.chunk = newChunk;
                pile.terrainInstance = newInstance;
                newChunk->droppedItems.push_back(std::move(handle));
            }
        }
        if (!update)
            return;
        TerrainPlayerHost& players = Host<TerrainPlayerHost>::Get();
        if (sendUpdate)
            for (const auto& [owner, viewer] : newChunk->characterReceivers)
                players.SendPacket(viewer, update, kPositionQueue);
        // Viewers of the old chunk who do not see the new one are told that the pile left. With A
        // and B at the old chunk and B and C at the new one, B and C get the position and A the
        // event.
        if (oldChunk != newChunk) {
            const uint64_t id = pile.id;
            for (const auto& [owner, viewer] : oldChunk->characterReceivers)
                if (!newChunk->characterReceivers.count(owner))
                    players.SendCharacterEvent(viewer, TerrainEventCode::kDroppedItemLeftView, {&id, 1},
                                               kPositionQueue);
        }
        return;
    }
}

// --- in space ------------------------------------------------------------------------------------------

SharedPointer<NetworkPacket> DroppedItem_t::SendUniversePosition(const UniversePositionHighPrecision_t& at,
                                                                 const VECTOR3<float>& velocity) const {
    // Despite the name this only builds the packet; sending it is left to the caller. The position
    // and velocity come from the arguments, not from the pile's stored `spacePosition`, and the
    // move counter is read without a lock being taken here.
    SharedPointer<NetworkPacketCharacterUniversePositionEx> packet(new NetworkPacketCharacterUniversePositionEx(
        PacketIds_t{}, {}, NetworkPacketCharacterUniversePositionEx::kType));
    packet->sector = spaceLocation.x;
    packet->value64 = spaceLocation.y;
    packet->characterId = id;
    packet->position = at;
    packet->vectors = {velocity, VECTOR3<float>{}, VECTOR3<float>{}};
    packet->value16 = kSpacePositionFlags;
    packet->value32 = moveCounter;
    return packet;
}
