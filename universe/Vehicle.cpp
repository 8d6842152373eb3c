// The vehicle as a character and a chunk object, its heat and take-off state, the registries
// and the records clients and chunk files get.
#include "universe/Vehicle.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>

#include "core/BoundedReader.h"
#include "core/ByteWriter.h"
#include "core/Host.h"
#include "items/ItemDefinitions.h"
#include "items/ItemHandle.h"
#include "net/packets/CharacterInfoPackets.h"
#include "net/packets/CombatPackets.h"
#include "net/packets/LoginPackets.h"
#include "net/packets/MovementPackets.h"
#include "physics/BlockShapes.h"
#include "physics/MovementMedia.h"
#include "records/Vehicles.h"
#include "terrain/ChunkVehicleMoves.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainRecords.h"
#include "terrain/TerrainGeometry.h"
#include "terrain/VoxelModel.h"
#include "universe/Sector.h"
#include "universe/SpaceObject.h"
#include "universe/SpaceShip.h"
#include "universe/Universe.h"
#include "universe/VehicleStore.h"
#include "universe/VehicleType.h"
#include "world/characters/ObjectIdCounter.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerLock.h"

namespace {

constexpr uint8_t kVehicleLevelUnobserved = 50;
constexpr uint16_t kStateFlagLifted = 1;
// TIME counts in steps of 100 ns, so ten million of them make a second.
constexpr int64_t kTicksPerSecond = 10000000;
constexpr uint64_t kNoTypeId = ~uint64_t(0);

// Vehicles share 128 locks by the low seven bits of their id, so ids 5 and 133 have the same one.
// Code that holds one vehicle's lock must not wait for another vehicle's, which may be the very
// same lock.
std::array<SharedMutex, 128>& VehicleStripes() {
    static std::array<SharedMutex, 128> stripes;
    return stripes;
}

/// The process-wide registries, all under `lock` (after any vehicle's stripe lock).
struct VehicleRegistry {
    SharedMutex lock;
    // One object per id, whichever way it came into being; RegisterVehicle and
    // LoadVehiclesOfPlayer keep the entry that was there first.
    std::map<uint64_t, SharedPointer<Vehicle>> all GUARDED_BY(lock);
    // Player vehicles standing on a terrain, by that terrain's location; RegisterAtLocation leaves
    // out world vehicles and vehicles in space.
    std::map<SpaceLocationKey, std::map<uint64_t, SharedPointer<Vehicle>>> atLocations GUARDED_BY(lock);
    /// Per owner, its vehicles loaded so far; an owner's entry stays once made.
    std::map<uint64_t, std::map<uint64_t, SharedPointer<Vehicle>>> ofPlayers GUARDED_BY(lock);
};

VehicleRegistry& Vehicles() {
    static VehicleRegistry registry;
    return registry;
}

// The id alone tells the two kinds apart: player vehicles are rows of the store, world vehicles
// from kFirstWorldVehicleId up are saved with their chunk.
bool IsPlayerVehicleId(uint64_t id) { return id < Vehicle::kFirstWorldVehicleId; }

/// The heat after cooling at `now` and the heat time that goes with it.
std::pair<uint32_t, TIME> CooledHeat(uint32_t heat, TIME heatTime, TIME now) {
    // A heat time ahead of `now` (a clock from another run) cools nothing rather than everything.
    const int64_t elapsed = std::max<int64_t>((now - heatTime).ticks, 0);
    // Whole seconds alone are taken off, one unit of heat each, and the heat time moves on by just
    // those seconds, so the fraction counts at the next call. Heat 10 after 3.7 s becomes 7 with
    // the heat time 3 s later, and 0.7 s stays open.
    const uint32_t seconds = uint32_t(elapsed / kTicksPerSecond);
    // Tested before the subtraction, which would wrap around in unsigned arithmetic: heat 2 after
    // 5 s gives 0, not a huge number.
    if (heat < seconds)
        return {0, now};
    return {heat - seconds, heatTime + TIME(int64_t(seconds) * kTicksPerSecond)};
}

// Version, heat and flags in this order; the constructor reads them back the same way, so both
// have to change together.
std::vector<uint8_t> EncodeStateData(uint32_t heat, bool lifted) {
    std::vector<uint8_t> out;
    Network::ByteWriter(out).Put(Vehicle::kStateDataVersion).Put(heat).Put(uint16_t(lifted ? kStateFlagLifted : 0));
    return out;
}

} // namespace

// The heat time starts at the moment of construction, so the time a vehicle spent unloaded does
// not cool it. The base class gets the character map before the members are set up.
Vehicle::Vehicle(uint64_t id, SharedPointer<VehicleType> type, uint64_t ownerId, const UniversePositionHighPrecision_t& position,
                 const VECTOR3<double>& rotation, const VECTOR3<float>& velocity, const VECTOR3<int64_t>& locationSector,
                 uint64_t locationIndex, uint32_t state, std::vector<uint8_t> stateData, PairSet characterMap,
                 InventoryItem_t item)
    : CharacterBase({}, {}, std::move(characterMap), 1.0),
      id(id),
      type(std::move(type)),
      ownerId(ownerId),
      position(position),
      rotation(rotation),
      velocity(velocity),
      locationSector(locationSector),
      locationIndex(locationIndex),
      state(state),
      heatTime(TIME::Now()),
      stateData(std::move(stateData)),
      item(std::move(item)) {
    // Data that is too short, such as the empty data of a newly created world vehicle, is ignored
    // and heat and lifted keep their defaults. The version is read to step past it and selects
    // nothing.
    if (this->stateData.size() >= kStateDataSize) {
        Network::BoundedReader in(this->stateData);
        uint32_t version = 0;
        uint16_t flags = 0;
        in.Value(version, "the state data's version");
        in.Value(heat, "the heat");
        in.Value(flags, "the state flags");
        lifted = (flags & kStateFlagLifted) != 0;
    }
}

Vehicle::~Vehicle() { Entity::UnregisterAllBuffs(*this, buffs); }

SharedMutex& Vehicle::GetMutex(uint64_t id) { return VehicleStripes()[id & 127]; }

// A vehicle has no level of its own: it takes that of whoever looks at it, and a fixed one when
// nobody does.
uint8_t Vehicle::GetLevel(const Entity* observer) const {
    return observer ? observer->GetLevel(nullptr) : kVehicleLevelUnobserved;
}

// Finds a terrain that is already loaded and loads nothing itself. It works on a state and key
// passed in, so that SendPositionJob can ask about a place the vehicle has already left.
SharedPointer<Terrain> Vehicle::FindTerrainOf(uint32_t state, const SpaceLocationKey& location) {
    if (state != OnTerrain)
        return {};
    // Below 2^32 the index is a position in the sector's object list; from there on it is a ship
    // id, looked up further down.
    if (location.y < (1ull << 32)) {
        SharedPointer<Sector> sector = Universe::FindSector(location.x);
        // The index can come from a stored record, so it is checked against the object list before
        // it is used.
        if (!sector || location.y >= sector->GetObjects().size())
            return {};
        if (auto* withTerrain = dynamic_cast<SpaceObjectWithTerrain*>(sector->GetObjects()[location.y].get()))
            return withTerrain->GetLoadedTerrain();
        return {};
    }
    // The inside of a ship is keyed by the zero sector and the ship's id; a large index with any
    // other sector names no terrain.
    if (location.x == VECTOR3<int64_t>{0, 0, 0})
        if (SharedPointer<SpaceShip> ship = SpaceShip::GetSpaceShip(location.y, false))
            return ship->GetLoadedTerrain();
    return {};
}

SharedPointer<Terrain> Vehicle::GetTerrain() const { return FindTerrainOf(state, GetLocationKey()); }

CharacterContext_t Vehicle::GetCharacterContext() const {
    CharacterContext_t context;
    context.kind = 2;
    context.character = this;
    return context;
}

// A hold tried once is not what the analysis can follow.
void Vehicle::RefreshContextFromOccupant() NO_THREAD_SAFETY_ANALYSIS {
    // Without a rider the last context stays as it is, and so it does when the rider's lock cannot
    // be had below.
    if (!type || riders.empty() || !riders.begin()->second)
        return;
    const CharacterBase& rider = *riders.begin()->second;
    SharedMutex& lock = rider.GetMutex();
    // The NPC tick reads a rider it holds itself: exclusively (a driving player), or shared,
    // which a nested shared hold passes.
    if (lock.IsHeldByCurrentThread()) {
        // The lock this thread holds already covers the read, so it is neither taken nor released
        // here.
        occupantContext = rider.GetCharacterContext();
        return;
    }
    // Tried with no waiting time. SendVehicleInfo takes the player's lock before the vehicle's, so
    // waiting here while holding the vehicle's lock could deadlock with it.
    if (lock.LockShared(0) != kLockAcquired)
        return;
    occupantContext = rider.GetCharacterContext();
    lock.UnlockShared();
}

SharedPointer<VoxelModel_t> Vehicle::GetModel() const { return type ? type->GetModel() : SharedPointer<VoxelModel_t>(); }

// Zero in each direction without a model, whereas GetExtents falls back to half a block.
VECTOR3<int64_t> Vehicle::GetBlockSize() const {
    SharedPointer<VoxelModel_t> model = GetModel();
    return model ? GetQuarterBlockSize(model->Extents) : VECTOR3<int64_t>{0, 0, 0};
}

// Extents are half sizes: the fallback of 0.5 is a box one block wide. The vehicle's position is
// the middle of the box's bottom face, which is why DoTick adds extents.y to reach the centre.
VECTOR3<double> Vehicle::GetExtents() const {
    SharedPointer<VoxelModel_t> model = GetModel();
    return model ? model->Extents : VECTOR3<double>{0.5, 0.5, 0.5};
}

// Partners are held weakly, so the result can be empty although an entry exists, when that
// character is already gone.
SharedPointer<CharacterBase> Vehicle::GetCombatTarget() const {
    return combatPartners.empty() ? SharedPointer<CharacterBase>() : combatPartners.begin()->second.Lock();
}

bool Vehicle::IsValidTarget() const { return !IsDead() && type && type->IsTargetable(); }

// --- heat and take-off state -------------------------------------------------------------------

void Vehicle::CoolDown(TIME now) { std::tie(heat, heatTime) = CooledHeat(heat, heatTime, now); }

// Cools first, so that the encoded heat is the one at `now`. Changes heat, heat time and state
// data, hence needs the vehicle's lock held exclusively.
void Vehicle::RebuildStateData(TIME now) {
    CoolDown(now);
    // While exit points are set, the stored flag is the one noted at take-off, to match the ground
    // position that Save writes next to it.
    stateData = EncodeStateData(heat, exitPoints.empty() ? lifted : groundLifted);
}

// Two kinds of flyers: a type that requires a take-off flies by its lifted flag, whether or not it
// touches the ground; any other flying type may fly once it is off the ground.
bool Vehicle::MayFly(bool onGround) const {
    if (!type)
        return false;
    if (type->RequiresTakeOff(false))
        return lifted;
    return type->canFly && !onGround;
}

// Unlike MayFly this disregards ground contact and asks for canFly of both kinds, so a flyer
// without take-off counts as enabled while it is parked.
bool Vehicle::IsFlightEnabled() const {
    return type && type->canFly && (!type->RequiresTakeOff(false) || lifted);
}

// Notes the pose at the moment of the call. As long as exit points are set, Save and
// WriteSideFileRecord store this pose in place of the current one; with an empty list they go back
// to the current one. Call it before the vehicle is moved along the points.
void Vehicle::SetExitPoints(const std::vector<ForcedMovement>& points) {
    exitPoints.assign(points.begin(), points.end());
    groundPosition = position;
    groundRotation = rotation;
    groundVelocity = velocity;
    groundVerticalSpeed = verticalSpeed;
    groundLifted = lifted;
}

// --- the registries ----------------------------------------------------------------------------

SharedPointer<Vehicle> Vehicle::GetVehicle(uint64_t id) {
    // The returned pointer keeps the vehicle alive after the registry lock is released, but its
    // fields still need the vehicle's own lock.
    VehicleRegistry& r = Vehicles();
    LOCK guard(r.lock);
    auto it = r.all.find(id);
    return it == r.all.end() ? SharedPointer<Vehicle>() : it->second;
}

// Ends the lookup by id alone: the entries by location and by owner, and pointers held elsewhere,
// are untouched.
void Vehicle::ForgetVehicle(uint64_t id) {
    VehicleRegistry& r = Vehicles();
    LOCK guard(r.lock);
    r.all.erase(id);
}

// The first vehicle registered under an id wins. Callers must go on with the returned pointer,
// since on a duplicate id their own object is not the registered one.
SharedPointer<Vehicle> Vehicle::RegisterVehicle(const SharedPointer<Vehicle>& vehicle) {
    VehicleRegistry& r = Vehicles();
    LOCK guard(r.lock);
    return r.all.try_emplace(vehicle->id, vehicle).first->second;
}

// Makes a vehicle without an owner on the terrain and registers it, but does not file it in a
// chunk. Empty without a terrain.
SharedPointer<Vehicle> Vehicle::CreateWorldVehicle(const SharedPointer<Terrain>& terrain, const VECTOR3<double>& position,
                                                   const VECTOR3<double>& rotation, SharedPointer<VehicleType> type,
                                                   const VECTOR3<double>& velocity, PairSet characterMap,
                                                   InventoryItem_t item) {
    if (!terrain)
        return {};
    // The counter NPCs share, stored with the world: an id placed in an earlier run, whose chunk
    // has not loaded yet, is not handed out again.
    const uint64_t id = kFirstWorldVehicleId + ObjectIdCounter::Next();
    const SpaceLocationKey& location = TerrainGeometry::LocationOf(*terrain);
    // The empty state data leaves heat and lifted at their defaults.
    SharedPointer<Vehicle> vehicle(
        new Vehicle(id, std::move(type), kNoOwner, UniversePositionHighPrecision_t::FromVECTOR3(position), rotation,
                    {float(velocity.x), float(velocity.y), float(velocity.z)}, location.x, location.y, OnTerrain, {},
                    std::move(characterMap), std::move(item)));
    return RegisterVehicle(vehicle);
}

// The new state comes as an argument because SetPositionOnTerrain calls this before it changes the
// vehicle's own fields. Other states and world vehicles are passed over, so callers need not ask
// first.
void Vehicle::RegisterAtLocation(uint32_t newState, const VECTOR3<int64_t>& sector, uint64_t index) {
    if (newState != OnTerrain || !IsPlayerVehicleId(id))
        return;
    VehicleRegistry& r = Vehicles();
    LOCK guard(r.lock);
    // The vehicle must already be owned by a shared pointer, since SharedFromThis is used;
    // registering twice at one location changes nothing.
    r.atLocations[{sector, index}].try_emplace(id, SharedFromThis());
}

// Finds the entry by the vehicle's present state and location, so it has to run before either is
// overwritten; afterwards the old entry would no longer be found and would keep the vehicle listed
// at a place it left.
void Vehicle::UnregisterFromLocation() {
    if (state != OnTerrain || !IsPlayerVehicleId(id))
        return;
    VehicleRegistry& r = Vehicles();
    LOCK guard(r.lock);
    // The inner map stays even when it becomes empty; GetVehiclesAt then returns an empty list, as
    // for a missing entry.
    r.atLocations[GetLocationKey()].erase(id);
}

namespace {

/// The vehicles of one entry of a registry map, in id order; none for a missing entry.
template <class Key>
std::vector<SharedPointer<Vehicle>> VehiclesOfRegistryEntry(
    const std::map<Key, std::map<uint64_t, SharedPointer<Vehicle>>>& entries, const Key& key) {
    // Pointers are copied out so that callers can walk the list after the registry lock is
    // released, while vehicles come and go.
    std::vector<SharedPointer<Vehicle>> out;
    auto it = entries.find(key);
    if (it != entries.end())
        for (const auto& [vehicleId, vehicle] : it->second)
            out.push_back(vehicle);
    return out;
}

} // namespace

std::vector<SharedPointer<Vehicle>> Vehicle::GetVehiclesAt(const SpaceLocationKey& location) {
    VehicleRegistry& r = Vehicles();
    LOCK guard(r.lock);
    return VehiclesOfRegistryEntry(r.atLocations, location);
}

// Brings an owner's stored vehicles into memory and queues one job for each that was not yet
// registered by id. The jobs are returned so that a caller can follow them.
std::vector<SharedPointer<QueueJob>> Vehicle::LoadVehiclesOfPlayer(uint64_t ownerId) {
    VehicleRegistry& r = Vehicles();
    std::vector<SharedPointer<QueueJob>> queued;
    // Held across the store's load: AddStoredVehicles, which fills the owner's map, asserts that
    // this very lock is held. Two logins of one owner at the same time therefore cannot both
    // create a vehicle.
    LOCK guard(r.lock);
    // Names what is in memory already, so that the live vehicle is kept and not replaced by its
    // older row.
    std::set<uint64_t> loadedIds;
    for (const auto& [vehicleId, vehicle] : r.ofPlayers[ownerId])
        loadedIds.insert(vehicleId);
    Host<VehicleStoreHost>::Get().LoadVehiclesOfPlayer(ownerId, loadedIds);
    for (const auto& [vehicleId, vehicle] : r.ofPlayers[ownerId]) {
        // A vehicle that is already registered has been placed before, so a repeated load does not
        // queue it a second time.
        if (!r.all.try_emplace(vehicleId, vehicle).second)
            continue;
        // Placing needs vehicle, chunk and cell locks, which must not be waited for under the
        // registry lock: the order is vehicle first, registry second. Hence a job.
        SharedPointer<QueueJob> job(new AddToWorldJob(vehicle));
        JobManager::AddNewJob(EQueuePriority::Background, job);
        queued.push_back(std::move(job));
    }
    return queued;
}

void Vehicle::AddStoredVehicles(uint64_t ownerId, std::vector<Database::VehicleRecord_t> records) {
    VehicleRegistry& r = Vehicles();
    // Does not take the lock itself, since it runs inside LoadVehiclesOfPlayer's hold.
    r.lock.AssertHeld();
    std::map<uint64_t, SharedPointer<Vehicle>>& owned = r.ofPlayers[ownerId];
    for (Database::VehicleRecord_t& record : records) {
        // A row naming a world vehicle's id would shadow that vehicle, and a save of it could
        // never find its row again: such a row is not a player's vehicle.
        if (!IsPlayerVehicleId(record.id) || owned.contains(record.id))
            continue;
        // The state data is moved out of the record, so the records are spent afterwards. The
        // vehicles land in the owner's map alone; LoadVehiclesOfPlayer then registers them by id.
        owned.emplace(record.id, SharedPointer<Vehicle>(new Vehicle(
                                     record.id, VehicleType::GetVehicleType(record.vehicleType), ownerId,
                                     record.position.ToHighPrecision(), record.orientation, record.motion,
                                     record.location.x, record.location.y, uint32_t(record.state),
                                     std::move(record.stateBlob), {}, {})));
    }
}

// Covers what has been loaded so far and loads nothing; an owner not loaded yet gives an empty
// list.
std::vector<SharedPointer<Vehicle>> Vehicle::GetVehiclesOfPlayer(uint64_t ownerId) {
    VehicleRegistry& r = Vehicles();
    LOCK guard(r.lock);
    return VehiclesOfRegistryEntry(r.ofPlayers, ownerId);
}

// Places a freshly loaded vehicle where its record says: copies what is needed under the vehicle's
// lock, then files it in a chunk or a sector cell without that lock.
void Vehicle::AddToWorldJob::DoJob() {
    SharedPointer<Terrain> terrain;
    TerrainRecords::ChunkKey_t chunkKey{};
    SharedPointer<NetworkPacket> packet;
    uint32_t where = OnTerrain;
    SpaceLocationKey location;
    UniversePositionHighPrecision_t at;
    uint64_t instance = kNoInstance;
    {
        LOCK guard(vehicle->GetMutex());
        terrain = vehicle->GetTerrain();
        if (terrain) {
            const VECTOR3<double> onTerrain = vehicle->position.ToVECTOR3();
            chunkKey = TerrainGeometry::ChunkKeyOf(*terrain, onTerrain.x, onTerrain.z);
        }
        // Building the packet raises the position sequence, so it has to happen under the
        // vehicle's lock.
        packet = vehicle->CreatePositionPacket();
        // Registered even when the terrain is not loaded, so GetVehiclesAt can still find the
        // vehicle for that location later.
        vehicle->RegisterAtLocation(vehicle->state, vehicle->locationSector, vehicle->locationIndex);
        where = vehicle->state;
        location = vehicle->GetLocationKey();
        at = vehicle->position;
        instance = vehicle->instanceId;
    }
    // The terrain and the sectors take their own chunk and cell locks: never under the stripe.
    switch (where) {
    case OnTerrain:
        // With the terrain not loaded there is no chunk to file it in, and the vehicle stays
        // registered by location alone.
        if (terrain)
            ChunkVehicleMoves::AddVehicleToChunk(*terrain, chunkKey, instance, vehicle, packet);
        break;
    case FreeSpace:
        // Free space is one place with a fixed key, whatever location the record carries.
        Universe::AddVehicle(kFreeSpaceLocationKey, at, vehicle, packet);
        break;
    case NearSpaceObject:
        Universe::AddVehicle(location, at, vehicle, packet);
        break;
    // The state comes from a stored row; a value outside the three is filed nowhere.
    default:
        break;
    }
}

// --- moving it -------------------------------------------------------------------------------------

namespace {

void QueueVehiclePositionJob(const SharedPointer<Vehicle>& vehicle, SharedPointer<QueueJob>* queued) {
    // The job's constructor copies the old place from the vehicle, so this has to be called before
    // the setter changes a field, with the vehicle's lock held. DoJob waits for that same lock and
    // so sees the finished move.
    SharedPointer<QueueJob> job(new Vehicle::SendPositionJob(vehicle));
    JobManager::AddNewJob(EQueuePriority::TimeCritical, job);
    // Optional: a caller that wants to follow the job passes a place for it, others pass null.
    if (queued)
        *queued = std::move(job);
}

} // namespace

// Expects the vehicle's lock to be held by the caller. False, with nothing changed or queued, for
// a missing vehicle or terrain and for a move that is refused.
bool Vehicle::SetPositionOnTerrain(const SharedPointer<Vehicle>& vehicle, const SharedPointer<Terrain>& terrain,
                                   const VECTOR3<double>& at, uint64_t instance, const VECTOR3<double>& turn,
                                   SharedPointer<QueueJob>* queued) {
    if (!vehicle || !terrain)
        return false;
    const SpaceLocationKey& location = TerrainGeometry::LocationOf(*terrain);
    const bool elsewhere = vehicle->GetLocationKey() != location || vehicle->state != OnTerrain;
    // A world vehicle is stored with its terrain's chunks and so may move within that terrain but
    // not to another place.
    if (!IsPlayerVehicleId(vehicle->id) && elsewhere)
        return false;
    QueueVehiclePositionJob(vehicle, queued);
    // A move within the same terrain leaves the registry alone. Otherwise the old entry goes
    // first, while state and location still name it.
    if (elsewhere) {
        vehicle->UnregisterFromLocation();
        vehicle->RegisterAtLocation(OnTerrain, location.x, location.y);
    }
    vehicle->position = UniversePositionHighPrecision_t::FromVECTOR3(at);
    vehicle->locationSector = location.x;
    vehicle->locationIndex = location.y;
    vehicle->state = OnTerrain;
    // The instance belongs to a place on a terrain; the two setters for space leave it as it was.
    vehicle->instanceId = instance;
    vehicle->rotation = turn;
    return true;
}

// Puts the vehicle near a space object, not on its terrain. Expects the vehicle's lock to be held
// by the caller.
bool Vehicle::SetPosition(const SharedPointer<Vehicle>& vehicle, const UniversePositionHighPrecision_t& at,
                          const VECTOR3<int64_t>& sector, uint64_t index, SharedPointer<QueueJob>* queued) {
    // A world vehicle passes only when it is in this state already; it cannot be brought here from
    // a terrain or from free space.
    if (!vehicle || (!IsPlayerVehicleId(vehicle->id) && vehicle->state != NearSpaceObject))
        return false;
    QueueVehiclePositionJob(vehicle, queued);
    // Does nothing unless the vehicle stands on a terrain, so it needs no condition here.
    vehicle->UnregisterFromLocation();
    vehicle->position = at;
    vehicle->locationSector = sector;
    vehicle->locationIndex = index;
    // Arriving from another state, the riding players are likely to need the object's terrain
    // soon, so it is fetched in the background. The old state is needed for this test, hence the
    // new one is written afterwards.
    if (vehicle->state != NearSpaceObject) {
        const SpaceLocationKey key{sector, index};
        for (const auto& [seat, rider] : vehicle->riders) {
            if (!rider || rider->GetCharacterType() != 1)
                continue;
            const SharedPointer<Player_t> player = CharacterAsPlayer(rider);
            // The lambda owns copies of the player pointer and the key, since it runs after this
            // function has returned; the terrain is not loaded under the vehicle's lock.
            JobManager::AddNewJob(EQueuePriority::Background, SharedPointer<QueueJob>(new QueueJobLambda(
                                                                  [player, key] { GetTerrainAt(player, key); })));
        }
    }
    vehicle->state = NearSpaceObject;
    return true;
}

bool Vehicle::SetPositionInSpace(const SharedPointer<Vehicle>& vehicle, const UniversePositionHighPrecision_t& at,
                                 SharedPointer<QueueJob>* queued) {
    // As near an object, a world vehicle passes only when it is in free space already.
    if (!vehicle || (!IsPlayerVehicleId(vehicle->id) && vehicle->state != FreeSpace))
        return false;
    QueueVehiclePositionJob(vehicle, queued);
    vehicle->UnregisterFromLocation();
    vehicle->position = at;
    // The fixed key replaces the former location, so that two vehicles in free space compare as
    // being at the same location.
    vehicle->locationSector = kFreeSpaceLocationKey.x;
    vehicle->locationIndex = kFreeSpaceLocationKey.y;
    vehicle->state = FreeSpace;
    return true;
}

// Copies the place the vehicle is about to leave. The new place is not stored, because DoJob reads
// it from the vehicle.
Vehicle::SendPositionJob::SendPositionJob(const SharedPointer<Vehicle>& vehicle)
    : vehicle(vehicle),
      oldPosition(vehicle->position),
      oldLocationSector(vehicle->locationSector),
      oldLocationIndex(vehicle->locationIndex),
      oldState(vehicle->state),
      oldInstanceId(vehicle->instanceId) {}

// Tells the chunks or sector cells, and through them the observers, of a move. The old place is
// the one noted at queueing, the new one is read now. After two quick moves from A to B to C the
// first job may therefore go from A straight to C and the second from B to C.
void Vehicle::SendPositionJob::DoJob() {
    const SpaceLocationKey oldKey{oldLocationSector, oldLocationIndex};
    // Looked up when the job runs, so it is empty when the old terrain has been unloaded since;
    // then there is no chunk to leave.
    const SharedPointer<Terrain> oldTerrain = FindTerrainOf(oldState, oldKey);
    SharedPointer<Terrain> terrain;
    TerrainRecords::ChunkKey_t oldChunk{}, newChunk{};
    SharedPointer<NetworkPacket> packet;
    SpaceLocationKey key;
    uint32_t now = OnTerrain;
    uint64_t instance = kNoInstance;
    UniversePositionHighPrecision_t at;
    {
        LOCK guard(vehicle->GetMutex());
        key = vehicle->GetLocationKey();
        now = vehicle->state;
        instance = vehicle->instanceId;
        at = vehicle->position;
        terrain = vehicle->GetTerrain();
        if (oldTerrain) {
            // Each chunk key is taken from its own terrain, with the position that belongs to it:
            // the old position means nothing on the new terrain.
            const VECTOR3<double> before = oldPosition.ToVECTOR3();
            oldChunk = TerrainGeometry::ChunkKeyOf(*oldTerrain, before.x, before.z);
        }
        if (terrain) {
            const VECTOR3<double> after = at.ToVECTOR3();
            newChunk = TerrainGeometry::ChunkKeyOf(*terrain, after.x, after.z);
        }
        packet = vehicle->CreatePositionPacket();
    }
    // The terrains and the sectors take their own chunk and cell locks: never under the stripe.
    const bool wasOnTerrain = oldState == OnTerrain;
    const bool isOnTerrain = now == OnTerrain;
    // Free space is filed under its fixed key, so both ends are brought to that key before the
    // sector calls.
    const SpaceLocationKey oldSpaceKey = oldState == FreeSpace ? kFreeSpaceLocationKey : oldKey;
    const SpaceLocationKey spaceKey = now == FreeSpace ? kFreeSpaceLocationKey : key;
    if (wasOnTerrain && isOnTerrain) {
        // On one terrain a single move handles both chunks, even if they are the same; between two
        // terrains it takes a removal and an addition.
        if (oldKey == key) {
            if (Terrain* on = oldTerrain ? oldTerrain.get() : terrain.get()) {
                // Without an old terrain the old chunk is the new one's: no chunk to leave.
                const TerrainRecords::ChunkKey_t from = oldTerrain ? oldChunk : newChunk;
                ChunkVehicleMoves::MoveVehicleToChunk(*on, from, oldInstanceId, newChunk, instance, vehicle, packet,
                                                      true);
            }
        } else {
            // Either terrain may be unloaded independently of the other, so each half is done or
            // left out by itself.
            if (oldTerrain)
                ChunkVehicleMoves::RemoveVehicleFromChunk(*oldTerrain, oldChunk, oldInstanceId, vehicle);
            if (terrain)
                ChunkVehicleMoves::AddVehicleToChunk(*terrain, newChunk, instance, vehicle, packet);
        }
    } else if (wasOnTerrain) {
        if (oldTerrain)
            ChunkVehicleMoves::RemoveVehicleFromChunk(*oldTerrain, oldChunk, oldInstanceId, vehicle);
        Universe::AddVehicle(spaceKey, at, vehicle, packet);
    } else if (isOnTerrain) {
        if (terrain)
            ChunkVehicleMoves::AddVehicleToChunk(*terrain, newChunk, instance, vehicle, packet);
        Universe::RemoveVehicle(oldSpaceKey, oldPosition, vehicle);
    } else {
        // Covers near-object and free-space moves in any combination. No player is excluded, so
        // the driver's client is told as well.
        Universe::MoveVehicle(oldSpaceKey, oldPosition, spaceKey, at, vehicle, packet, nullptr);
    }
}

bool Vehicle::Save() {
    // World vehicles have no row (they are stored with their chunk), and an id with its top bit
    // set is no vehicle of the table: neither is worth a write transaction.
    if (!IsPlayerVehicleId(id))
        return false;
    Database::VehicleRecord_t record;
    LOCK guard(GetMutex());
    // Brings heat and state data up to date under the lock, before they are copied into the
    // record.
    RebuildStateData(TIME::Now());
    // A shuttle that took off inside a ship or station is restored where it took off.
    const bool atGround = !exitPoints.empty();
    record.id = id;
    record.ownerId = ownerId;
    record.vehicleType = type ? type->id : kNoTypeId;
    record.location = GetLocationKey();
    // Position, orientation and motion are switched together, so the record does not mix the
    // ground pose with the flight pose. Location and state are the current ones in both cases.
    record.position = (atGround ? groundPosition : position).ToUniversePosition();
    record.orientation = atGround ? groundRotation : rotation;
    record.motion = atGround ? groundVelocity : velocity;
    record.state = EVehicleState(state);
    record.stateBlob = stateData;
    // Called with the vehicle's lock still held, so two saves of one vehicle reach the store one
    // after the other, each with a consistent record.
    return Host<VehicleStoreHost>::Get().SaveVehicle(record);
}

namespace {

/// The position packet (type 34) of one vehicle on the terrain of `location`.
SharedPointer<NetworkPacket> TerrainPositionPacket(const SpaceLocationKey& location, uint64_t instanceId,
                                                   const NetworkPacketCharacterPositionEx::Element_t& element) {
    SharedPointer<NetworkPacketCharacterPositionEx> packet(
        new NetworkPacketCharacterPositionEx({}, location.x, location.y, instanceId, 1));
    // AddElement takes no argument: the element has to be set on the packet first.
    packet->element = element;
    packet->AddElement();
    return packet;
}

} // namespace

// Needs the vehicle's lock. Each call raises the position sequence, and DoTick relies on that to
// notice a move: if its step left the counter at 8 and a packet built meanwhile made it 9, the
// step's result is discarded.
SharedPointer<NetworkPacket> Vehicle::CreatePositionPacket() {
    const uint32_t sequence = ++positionSequence;
    if (state == OnTerrain)
        return TerrainPositionPacket(GetLocationKey(), instanceId,
                                     {.characterId = id,
                                      .position = position.ToVECTOR3(),
                                      .rotation = rotation.ToFloat(),
                                      .movementFlags = kTerrainPositionFlags,
                                      .positionSequence = sequence,
                                      .movementDelta = velocity,
                                      .movementValue1 = verticalSpeed,
                                      .movementValue2 = carriedSpeed});
    // In space the position is sent in high precision with its sector and index, since a terrain's
    // coordinates do not reach that far. The vertical and carried speeds belong to terrain
    // movement and are left out.
    SharedPointer<NetworkPacketCharacterUniversePositionEx> packet(new NetworkPacketCharacterUniversePositionEx(
        PacketIds_t{}, {}, NetworkPacketCharacterUniversePositionEx::kType));
    packet->sector = locationSector;
    packet->value64 = locationIndex;
    packet->characterId = id;
    packet->position = position;
    packet->vectors = {rotation.ToFloat(), VECTOR3<float>{}, velocity};
    packet->value16 = kSpacePositionFlags;
    packet->value32 = sequence;
    return packet;
}

// --- the tick of an unridden vehicle -------------------------------------------------------------

namespace {

// The length and the order count too: the same media in another order are taken as different,
// which costs an extra step but does not change a result.
bool SameMedia(const std::vector<MovementMedium>& a, const std::vector<MovementMedium>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const MovementMedium& x, const MovementMedium& y) {
        return x.Acceleration == y.Acceleration && x.SpeedFactor == y.SpeedFactor &&
               x.AirSpeedFactor == y.AirSpeedFactor && x.SpeedOffset == y.SpeedOffset;
    });
}

// Compares the contact flags of two steps; a new contact field that influences a step has to be
// added here, or a resting vehicle would miss its change.
bool SameContact(const Physics::State_t& a, const Physics::State_t& b) {
    return a.onGround == b.onGround && a.inLiquid == b.inLiquid && a.blocked == b.blocked &&
           a.touchedDamagingCell == b.touchedDamagingCell && a.headInBreathableAir == b.headInBreathableAir &&
           a.probeInLiquid == b.probeInLiquid && a.liquidContacts == b.liquidContacts;
}

} // namespace

// Tells whether the next step would read just what the noted one did. Every input of the step
// belongs in here. A NaN is unequal to itself, so a vehicle with one in its pose does not come to
// rest.
bool Vehicle::IsSameRest(const Rest_t& rest, const Vehicle& v, uint64_t shapeRevision, const VECTOR3<double>& extents,
                         double gravity, const std::vector<MovementMedium>& media) {
    // Exact comparisons: a step is repeated only on the very same inputs.
    return rest.shapeRevision == shapeRevision && rest.position == v.position && rest.rotation == v.rotation &&
           rest.extents == extents && rest.velocity == v.velocity && rest.verticalSpeed == v.verticalSpeed &&
           rest.carriedSpeed == v.carriedSpeed && rest.gravity == gravity && SameContact(rest.contact, v.physicsState) &&
           rest.phases == v.phases && rest.instanceId == v.instanceId && SameMedia(rest.media, media);
}

// Moves an unridden vehicle by one physics step in three parts: copy the inputs under its lock,
// compute without the lock, then write back if nobody moved it meanwhile. A vehicle lying still
// skips the computation through its noted rest.
void Vehicle::DoTick(const SharedPointer<Vehicle>& vehicle, Terrain& terrain, TIME now) {
    Physics::Carried_t carried;
    VECTOR3<double> at, extents, turn;
    float carriedSpeed = 0;
    PhaseSet_t phases;
    uint64_t instance = kNoInstance;
    uint32_t sequence = 0;
    std::vector<MovementMedium> media;
    // Read before the step reads any cell: an edit after this moves it on, so a rest taken from
    // this step ends at the next tick.
    const uint64_t shapeRevision = TerrainGeometry::ShapeRevisionOf(terrain);
    // Read once, so that the step and the comparison for a rest use the same value.
    const double gravity = TerrainGeometry::GravityOf(terrain);
    Rest_t input; // what this step reads
    {
        LOCK stripe(vehicle->GetMutex());
        Vehicle& v = *vehicle;
        // A driven vehicle moves with its driver; one elsewhere is another terrain's.
        if (v.riders.contains(0) || !v.StandsOn(TerrainGeometry::LocationOf(terrain)))
            return;
        // Extents and media depend on the time as well as on the vehicle, so they are worked out
        // in each tick, before the rest is tested against them.
        extents = CharacterBase::GetScaledExtents(vehicle, now);
        GetMovementMedia(media, SharedPointer<Entity>(vehicle), now);
        if (v.rest && IsSameRest(*v.rest, v, shapeRevision, extents, gravity, media)) {
            // Counts on as a computed step would, so the broadcast rhythm, which goes by this
            // number, is the same after a rest.
            ++v.positionSequence;
            return;
        }
        // An input has changed since, so the noted rest is void; the end of this step may note a
        // new one.
        v.rest.reset();
        // Kept apart from the working copies below, which the step overwrites, to be compared with
        // the vehicle at the end.
        input = Rest_t{.shapeRevision = shapeRevision,
                       .position = v.position,
                       .rotation = v.rotation,
                       .extents = extents,
                       .velocity = v.velocity,
                       .verticalSpeed = v.verticalSpeed,
                       .carriedSpeed = v.carriedSpeed,
                       .gravity = gravity,
                       .contact = v.physicsState,
                       .phases = v.phases,
                       .instanceId = v.instanceId,
                       .media = media};
        carried.contact = v.physicsState;
        carried.verticalSpeed = v.verticalSpeed;
        carried.velocity = {v.velocity.x, v.velocity.y, v.velocity.z};
        at = v.GetPosition();
        carriedSpeed = v.carriedSpeed;
        phases = v.phases;
        instance = v.instanceId;
        turn = v.rotation;
        // The step uses the old value and leaves the counter one higher; finding exactly sequence
        // + 1 at the end proves that no other packet or tick came in between.
        sequence = v.positionSequence++;
    }
    const TerrainRecords::ChunkKey_t oldChunk = TerrainGeometry::ChunkKeyOf(terrain, at.x, at.z);
    // Remembered before the flag is cleared: it also decides about gravity, the movement flags and
    // whether a rest may be noted.
    const bool stuck = carried.contact.blocked;
    if (stuck) {
        // Pushed up out of what it is stuck in, without gravity for this one step.
        carried.contact.blocked = false;
        carried.verticalSpeed = 0;
        // Raised before the box is built, so the collision test starts from the higher place.
        at.y += kStuckRaise;
    }
    // Describes the state at the start of the step, including the raise of a stuck vehicle;
    // clients work out the movement from there with the velocity and speeds given along.
    const NetworkPacketCharacterPositionEx::Element_t element{.characterId = vehicle->id,
                                                              .position = at,
                                                              .rotation = turn.ToFloat(),
                                                              .movementFlags = uint16_t(stuck ? 4 : 5),
                                                              .positionSequence = sequence,
                                                              .movementDelta = carried.velocity.ToFloat(),
                                                              .movementValue1 = float(carried.verticalSpeed),
                                                              .movementValue2 = carriedSpeed};
    // Captures by reference, so the contact it tests is the one in `carried` at the moment physics
    // asks, not a copy made before the step.
    auto mediumRule = [&](uint64_t medium) {
        return GetMediumSpeed(media, medium, 0.0, carriedSpeed, carried.contact.onGround || carried.contact.inLiquid);
    };
    // Nobody drives, so the collision query gets an empty player.
    const SharedPointer<Player_t> noPlayer;
    // Physics works with the centre of the box, the vehicle with its bottom: at y = 10 and
    // extents.y = 0.75 the box is centred at 10.75, and 0.75 comes off again below. There is no
    // intent, so gravity and the carried velocity alone move it. The result is wrapped back into
    // the terrain's own coordinates.
    const VECTOR3<double> centre = TerrainGeometry::WrapPosition(
        terrain, Physics::Move<CollisionEntry>({.terrain = &terrain,
                                                .shapes = Physics::CollectBlockShapes,
                                                .player = noPlayer,
                                                .time = now,
                                                .phases = phases,
                                                .instanceId = instance},
                                               {.box = {{at.x, at.y + extents.y, at.z}, extents},
                                                .probeHalfExtents = {extents.x, 0.5 * extents.y, extents.z},
                                                .probeOffset = {0, 0, 0}},
                                               {.intent = {0, 0, 0},
                                                .timeStep = kTickSeconds,
                                                .mediumRule = mediumRule,
                                                .gravity = stuck ? 0.0 : -gravity},
                                               carried, {.flying = stuck}));
    VECTOR3<double> moved{centre.x, centre.y - extents.y, centre.z};
    // Still blocked after the step: it is raised once more and the contact is stored, so the next
    // tick treats it as stuck again.
    if (carried.contact.blocked)
        moved.y += kStillStuckRaise;
    const TerrainRecords::ChunkKey_t newChunk = TerrainGeometry::ChunkKeyOf(terrain, moved.x, moved.z);
    // Judged after the step: a vehicle that has just come to a stop counts as still.
    const bool moving = carried.velocity != VECTOR3<double>{0, 0, 0} || carried.verticalSpeed != 0;
    // Moving vehicles are sent at every kBroadcastEveryNthTick-th sequence number, not at each
    // tick; a NaN in the rotation sends at once, even when the vehicle is still.
    const bool broadcast =
        (sequence % kBroadcastEveryNthTick == 0 && moving) || std::isnan(turn.x) || std::isnan(turn.y) || std::isnan(turn.z);
    // Also called when the chunk stays the same. It runs without the vehicle's lock, because the
    // terrain takes its chunk locks in there.
    ChunkVehicleMoves::MoveVehicleToChunk(
        terrain, oldChunk, instance, newChunk, instance, vehicle,
        TerrainPositionPacket(TerrainGeometry::LocationOf(terrain), instance, element), broadcast);

    // Time has passed without the lock, so the conditions from the start are tested afresh before
    // anything is written.
    LOCK stripe(vehicle->GetMutex());
    Vehicle& v = *vehicle;
    // Moved by a driver or a setter meanwhile: that move stands, this step's is stale.
    if (v.riders.contains(0) || !v.StandsOn(TerrainGeometry::LocationOf(terrain)) || v.positionSequence != sequence + 1)
        return;
    // The rotation is not written back, since the step reads it for the packet but does not turn
    // the vehicle.
    v.position = UniversePositionHighPrecision_t::FromVECTOR3(moved);
    v.verticalSpeed = float(carried.verticalSpeed);
    v.physicsState = carried.contact;
    v.velocity = carried.velocity.ToFloat();
    // A still step that left every field as it found it (nor did anything else change one
    // meanwhile), sent nothing and was not a stuck one's rise: the next steps would repeat it
    // exactly, sending nothing either, while nothing they read changes.
    if (!moving && !stuck && !broadcast && oldChunk == newChunk && IsSameRest(input, v, shapeRevision, extents, gravity, media))
        v.rest = std::move(input);
}

void Vehicle::ResetRegistryForTests() {
    // The maps are swapped out and destroyed after the lock is released: destroying the last
    // pointer to a vehicle runs its destructor, which unregisters buffs and should not do so under
    // the registry lock.
    VehicleRegistry& r = Vehicles();
    std::map<uint64_t, SharedPointer<Vehicle>> all;
    std::map<SpaceLocationKey, std::map<uint64_t, SharedPointer<Vehicle>>> atLocations;
    std::map<uint64_t, std::map<uint64_t, SharedPointer<Vehicle>>> ofPlayers;
    {
        LOCK guard(r.lock);
        all.swap(r.all);
        atLocations.swap(r.atLocations);
        ofPlayers.swap(r.ofPlayers);
    }
    // Ids of world vehicles start over, so a test gets the same ids in each run.
    ObjectIdCounter::Set(0);
}

// --- what clients see ----------------------------------------------------------------------------

SharedPointer<NetworkPacketVehicleInfo> Vehicle::CreateInfoPacket(const SharedPointer<NetworkPeer>& recipient,
                                                                  PacketIds_t ids, TIME now) {
    SharedPointer<NetworkPacketVehicleInfo> packet(
        new NetworkPacketVehicleInfo(ids, recipient, NetworkPacketVehicleInfo::kType));
    for (const auto& [seat, rider] : riders) {
        if (!rider)
            continue;
        // One byte per rider: the seat in the low six bits, the player mark beside it. Seats above
        // 63 would lose their upper bits.
        const uint8_t flag = uint8_t((seat & 0x3F) | (rider->GetCharacterType() == 1 ? NetworkPacketVehicleInfo::kRiderIsPlayer : 0));
        packet->riders.push_back({*rider->GetIDPointer(), flag});
    }
    // Writes heat and heat time, so the caller needs the vehicle's lock exclusively even though it
    // merely asks for a packet.
    CoolDown(now);
    packet->locationSector = locationSector;
    packet->locationIndex = locationIndex;
    packet->vehicleId = id;
    packet->typeId = type ? type->id : kNoTypeId;
    // Clients get the position as whole sector plus offset within it, in the coarser precision
    // that the store uses too.
    const UniversePosition_t at = position.ToUniversePosition();
    packet->positionSector = at.GetSectorCoordinates();
    const VECTOR3<uint64_t> offset = at.GetSectorOffset();
    packet->positionInSector = {int64_t(offset.x), int64_t(offset.y), int64_t(offset.z)};
    packet->ownerId = ownerId;
    // The state takes the lowest three bits, and the two marks are set beside it.
    packet->flags = uint16_t((state & 7) | (lifted ? NetworkPacketVehicleInfo::kFlagLifted : 0) |
                             (item.count != 0 ? NetworkPacketVehicleInfo::kFlagHoldsItem : 0));
    packet->heat = heat;
    packet->instanceId = instanceId;
    return packet;
}

void Vehicle::SendVehicleInfo(const SharedPointer<Player_t>& player, uint64_t vehicleId, int32_t requestId) {
    if (!player)
        return;
    const SharedPointer<NetworkPeer> peer = PlayerAsPeer(player);
    SharedPointer<Vehicle> vehicle = GetVehicle(vehicleId);
    // An unknown id is answered with an error carrying the request's id, so that the client's
    // request does not stay open.
    if (!vehicle) {
        PlayerNetworkData_t* record = peer->GetNetworkData();
        // A peer without network data has no packet counter, and -1 stands in for the number.
        const PacketIds_t ids{record ? record->GetNextPacketId() : -1, peer->GetRecipientId()};
        NetworkPacket::Send(SharedPointer<NetworkPacket>(new NetworkPacketErrorCode(peer, kErrorUnknownVehicle, requestId, ids)),
                            peer, kVehicleInfoQueue);
        return;
    }
    std::vector<SharedPointer<NetworkPacket>> packets;
    {
        // The player's lock comes before the vehicle's. RefreshContextFromOccupant, which goes the
        // other way, does not wait for this reason.
        LOCK playerLock(PlayerMutex(*player));
        LOCK vehicleLock(vehicle->GetMutex());
        packets.push_back(vehicle->CreateInfoPacket(peer, {requestId, peer->GetRecipientId()}, TIME::Now()));
        AtomicPlayerActionParts unused; // a vehicle's buffs are never stored with a player
        if (SharedPointer<NetworkPacket> buffs = CreateBuffListNetworkPacket(vehicle, unused))
            packets.push_back(buffs);
        // Copied while the lock is held: the list is a reference into the vehicle and can change
        // once the lock is released.
        const std::vector<SharedPointer<NetworkPacket>>& attached = vehicle->GetAttachedPackets();
        packets.insert(packets.end(), attached.begin(), attached.end());
    }
    // Sent after both locks are released, in the order gathered: the vehicle itself, its buffs,
    // then what is attached to it.
    for (const SharedPointer<NetworkPacket>& packet : packets)
        NetworkPacket::Send(packet, peer, kVehicleInfoQueue);
}

// --- chunk records -------------------------------------------------------------------------------

bool Vehicle::WriteSideFileRecord(std::vector<uint8_t>& out) const {
    // A vehicle in someone's bags is an item there: stored again with its chunk it would be two.
    if (removed)
        return true;
    const bool atGround = !exitPoints.empty();
    // This method is const, so the cooling is worked out on the side and heat and heat time stay
    // as they are, unlike in Save.
    const uint32_t cooled = CooledHeat(heat, heatTime, TIME::Now()).first;
    const std::vector<uint8_t> data = EncodeStateData(cooled, atGround ? groundLifted : lifted);
    const VECTOR3<double> at = (atGround ? groundPosition : position).ToVECTOR3();
    const VECTOR3<double>& turn = atGround ? groundRotation : rotation;
    const VECTOR3<float>& moving = atGround ? groundVelocity : velocity;
    // The field order and widths are the format ReadFromChunk parses. Each variable part is
    // preceded by its 64-bit length or count, which lets a reader step over it.
    Network::ByteWriter w(out);
    w.Put(id).Put(type ? type->id : kNoTypeId);
    w.Put(at.x).Put(at.y).Put(at.z).Put(turn.x).Put(turn.y).Put(turn.z);
    w.Put(moving.x).Put(moving.y).Put(moving.z);
    w.Put(item.id).Put(item.flags).Put(uint64_t(item.data.size())).Bytes(item.data);
    w.Put(uint64_t(phases.size()));
    for (uint64_t phase : phases)
        w.Put(phase);
    w.Put(uint64_t(data.size())).Bytes(data);
    return true;
}

// Reads one record from the front of `records`. An empty result has two meanings: if the record is
// cut short or a length is out of range, `records` is left as it was; if the record is complete
// but unusable, `records` already points to the next one.
SharedPointer<Vehicle> Vehicle::ReadFromChunk(const SharedPointer<Terrain>& terrain, Network::CBuffer_t& records,
                                              uint64_t instanceId) {
    Network::BoundedReader in(records);
    uint64_t vehicleId = 0, typeId = 0, itemId = 0, dataLength = 0, phaseCount = 0, stateLength = 0;
    VECTOR3<double> at, turn;
    VECTOR3<float> moving;
    uint16_t itemFlags = 0;
    if (!in.Has(kChunkRecordHead))
        return {};
    // These fixed fields take 94 bytes: two ids of 8, six doubles, three floats, the item's id of
    // 8, its flags of 2 and the length of 8.
    in(vehicleId)(typeId)(at.x)(at.y)(at.z)(turn.x)(turn.y)(turn.z)(moving.x)(moving.y)(moving.z)(itemId)(itemFlags)(dataLength);
    std::span<const uint8_t> itemData, stateBytes;
    // The length comes from the file, so it is checked against the limit and the bytes that remain
    // before anything is read by it.
    if (!in.Ok() || dataLength > kMaxChunkRecordLength || !in.Bytes(dataLength, itemData, "the item data"))
        return {};
    // The count must fit the remaining bytes before the loop starts, so a damaged count cannot
    // make it run through billions of phases.
    if (!in.Value(phaseCount, "the phase count") || phaseCount > kMaxChunkRecordLength ||
        !in.Fits(phaseCount, sizeof(uint64_t), "phases"))
        return {};
    PhaseSet_t phases;
    for (uint64_t i = 0; i < phaseCount; ++i) {
        uint64_t phase = 0;
        in(phase);
        phases.insert(phase);
    }
    if (!in.Value(stateLength, "the state data length") || stateLength > kMaxChunkRecordLength ||
        !in.Bytes(stateLength, stateBytes, "the state data"))
        return {};
    // Moved on before the checks of content, so a vehicle with a foreign id or an unknown type
    // costs itself and not the records behind it.
    records = in.Rest();

    // Only world vehicles are stored with chunks: a record naming another id is damage, and
    // would otherwise shadow a player's vehicle or a ship-borne one of the same id.
    if (vehicleId <= kFirstWorldVehicleId || vehicleId >= ChunkVehicle::kEndStoredId)
        return {};
    // A chunk saved after the last server information file (a crash between the two) may hold
    // ids beyond the stored counter: those are not handed out again either.
    ObjectIdCounter::RaiseTo(vehicleId - kFirstWorldVehicleId);
    SharedPointer<VehicleType> type = VehicleType::GetVehicleType(typeId);
    // The id counter has been raised by now, so the id of a dropped record is not handed out
    // again.
    if (!type || !terrain)
        return {};
    // The record holds no count, so the stack is made with a count of one.
    InventoryItem_t stack(itemId, std::vector<uint8_t>(itemData.begin(), itemData.end()), itemFlags, 1,
                          ItemManager::GetItem(itemId));
    const SpaceLocationKey& location = TerrainGeometry::LocationOf(*terrain);
    SharedPointer<Vehicle> vehicle(new Vehicle(vehicleId, std::move(type), kNoOwner,
                                               UniversePositionHighPrecision_t::FromVECTOR3(at), turn, moving,
                                               location.x, location.y, OnTerrain,
                                               std::vector<uint8_t>(stateBytes.begin(), stateBytes.end()), {},
                                               std::move(stack)));
    // Phases and instance are not constructor arguments; they are set before registration, since
    // from then on other threads can find the vehicle.
    vehicle->phases = std::move(phases);
    vehicle->instanceId = instanceId;
    // When a vehicle with this id is still in memory, that one is returned and the one just read
    // is dropped.
    return RegisterVehicle(vehicle);
}

