// The loaded ships by id and by owner, their loads and saves, NPC ships, and the building of
// ships from the rows the store reads.
#include "universe/SpaceShipRegistry.h"

#include <cmath>
#include <set>
#include <utility>

#include "core/Host.h"
#include "core/JobManager.h"
#include "core/Log.h"
#include "core/Matrix.h"
#include "core/Random.h"
#include "core/SideBySide.h"
#include "net/packets/UniversePackets.h"
#include "rules/Ability.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainSaving.h"
#include "universe/FlightPlanner.h"
#include "universe/Sector.h"
#include "universe/ShipAbilities.h"
#include "universe/ShipFrames.h"
#include "universe/SpaceShipStore.h"
#include "universe/SpaceShipType.h"
#include "universe/Universe.h"
#include "world/players/AtomicPlayerActions.h"
#include "world/players/OnlinePlayers.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerServerLinks.h"

namespace {

using OwnerKey = std::pair<uint8_t, uint64_t>;
using ShipMap = std::map<int64_t, SharedPointer<SpaceShip>>;

/// A helper thread of the whole world's ship save is worth it from this many ships on.
constexpr size_t kShipsPerSaveHelper = 4;

/// Lock order: a ship's stripe lock, then this lock; saves release it before taking stripes.
struct ShipRegistryState {
    SharedMutex lock;
    ShipMap ships;                        // under lock
    std::map<OwnerKey, ShipMap> owners;   // under lock; stored ships only
    std::set<uint64_t> coursesWarnedOf;   // row ids, under lock
    std::atomic<int64_t> npcCounter{0};
};

ShipRegistryState& Registry() {
    static ShipRegistryState state;
    return state;
}

OwnerKey OwnerKeyOf(SpaceShip::EOwnerType kind, uint64_t ownerId) { return {uint8_t(kind), ownerId}; }

/// The loaded ships of an owner; none for an owner without any. Looking up adds no entry, so
/// the owner index holds only owners with ships. The caller holds the registry lock.
const ShipMap& ShipsOwnedBy(const ShipRegistryState& r, const OwnerKey& key) {
    static const ShipMap kNoShips;
    auto found = r.owners.find(key);
    return found == r.owners.end() ? kNoShips : found->second;
}

Database::ShipRecord_t ShipRecordOf(const SpaceShip& ship) {
    Database::ShipRecord_t record;
    record.rowId = uint64_t(ship.id) - SpaceShip::kFirstShipId;
    record.ownerId = ship.ownerId;
    record.ownerKind = ship.ownerType;
    record.shipType = ship.typeId;
    record.location = ship.locationKey;
    record.origin = ship.departureKey;
    record.originPosition = ship.departurePosition.ToUniversePosition();
    record.orientation = ship.rotation;
    record.originOrientation = ship.departureRotation;
    record.name = ship.name;
    record.items = ship.SerializeItems();
    record.homeRowId = ship.homeShipId;
    std::optional<Database::ShipCourseRecord_t> course;
    if (ship.course)
        course = Database::ShipCourseRecord_t{ship.course->startTime, ship.course->endPosition};
    record.SetCourse(course, ship.position.ToUniversePosition());
    return record;
}

void SaveShipUnderItsStripe(const SharedPointer<SpaceShip>& ship) {
    Database::ShipRecord_t record;
    {
        LOCK hold(ship->GetMutex());
        record = ShipRecordOf(*ship);
    }
    Host<SpaceShipStoreHost>::Get().SaveSpaceShip(record);
}

/// Files a ship into the sector at its cell place, with its packet; a ship on a course is held
/// at its departure until its owner's movement takes it under way.
void FileShipIntoSector(const SharedPointer<SpaceShip>& ship) {
    const SpaceShip::CellPlace_t filed = ship->GetCellPlace();
    SharedPointer<NetworkPacket> packet(ship->CreateNetworkPacket(true));
    Universe::AddSpaceShipToSector(filed.key, filed.position, ship, packet);
}

/// The sector and object of a location key; no object for free space, a ship's key or an index
/// past the sector's list.
std::pair<SharedPointer<Sector>, const SpaceObject*> ObjectOfLocation(const SpaceLocationKey& key,
                                                                     const UniversePosition_t& freePosition) {
    if (key == kFreeSpaceLocationKey)
        return {Universe::GetSector(freePosition.GetSectorCoordinates()), nullptr};
    if (key.y >= SpaceShip::kFirstShipId)
        return {};
    SharedPointer<Sector> sector = Universe::GetSector(key.x);
    return {sector, sector->GetObject(key.y)};
}

}  // namespace

SharedPointer<SpaceShip> SpaceShipBuilder::CreateShipOnCourse(const Database::ShipRecord_t& row, SpaceShip::Init_t init) {
    // The course is planned again from where the ship left at its stored start time: the planner
    // uses no clock, so it is the course the ship flew before.
    init.location = row.origin;
    init.position = row.originPosition.ToHighPrecision();
    init.rotation = row.originOrientation;
    auto [startSector, startObject] = ObjectOfLocation(row.origin, row.originPosition);
    auto [destinationSector, destinationObject] = ObjectOfLocation(row.location, row.position);
    const bool reachable = startSector && destinationSector && (row.origin == kFreeSpaceLocationKey || startObject) &&
                           (row.location == kFreeSpaceLocationKey || destinationObject);
    // Nobody else can reach the ship before it is registered: its fields are read and written
    // without its stripe lock, which may not be taken under the registry lock the caller holds.
    SharedPointer<SpaceShip> ship(new SpaceShip(std::move(init)));
    std::unique_ptr<ShipCourse> course;
    if (reachable)
        course = PlanFlight(row.courseStart, startSector, startObject, destinationSector, destinationObject, *ship,
                            ArrivalPoint_t{row.position, row.orientation});
    if (course) {
        ship->SetCourse(std::move(course));
        return ship;
    }
    // No course can be flown again: to a vanished object the ship stays where it left; with values
    // that are no numbers it is where the course would have brought it.
    Log(LOGFILE_ERROR, LOG_WARNING, "The course of spaceship ", row.ShipId(), " cannot be planned again; it is placed at ",
        reachable ? "its destination." : "its departure.");
    ship->locationKey = reachable ? row.location : row.origin;
    ship->position = reachable ? row.position.ToHighPrecision() : row.originPosition.ToHighPrecision();
    ship->rotation = reachable ? row.orientation : row.originOrientation;
    return ship;
}

// --- the registry ---------------------------------------------------------------------------------

bool SpaceShip::Initialize() { return SpaceShipType::Initialize(); }

SharedMutex& SpaceShip::RegistryMutex() { return Registry().lock; }

SharedPointer<SpaceShip> SpaceShip::GetSpaceShip(uint64_t id, bool load) {
    ShipRegistryState& r = Registry();
    LOCK hold(r.lock);
    auto found = r.ships.find(int64_t(id));
    if (found != r.ships.end())
        return found->second;
    if (!load || id < kFirstShipId || int64_t(id) < 0)
        return {};
    // The store hands the row to the builder, which registers and files it under this lock.
    if (!Host<SpaceShipStoreHost>::Get().LoadSpaceShip(id - kFirstShipId))
        return {};
    found = r.ships.find(int64_t(id));
    return found == r.ships.end() ? SharedPointer<SpaceShip>() : found->second;
}

std::vector<SharedPointer<SpaceShip>> SpaceShip::GetSpaceShipsOfPlayer(uint64_t characterId) {
    ShipRegistryState& r = Registry();
    LOCK hold(r.lock);
    std::vector<SharedPointer<SpaceShip>> out;
    for (const auto& [id, ship] : ShipsOwnedBy(r, OwnerKeyOf(EOwnerType::Player, characterId)))
        out.push_back(ship);
    return out;
}

void SpaceShip::GetVisibleSpaceShips(uint64_t characterId, uint64_t groupId, const std::set<uint64_t>& partyMembers,
                                     const std::optional<SpaceLocationKey>& key,
                                     const std::optional<UniversePositionHighPrecision_t>& position,
                                     std::vector<SharedPointer<SpaceShip>>& out) {
    // The cells are read before the registry lock: no sector stripe is waited for under it.
    std::unordered_map<const SpaceShip*, SharedPointer<SpaceShip>> near;
    if (key && position)
        near = Universe::GetNearbySpaceShips(*key, *position, 1);
    ShipMap visible;
    ShipRegistryState& r = Registry();
    LOCK hold(r.lock);
    for (const auto& [identity, ship] : near) {
        // Owners never change once a ship is built.
        const bool own = ship->ownerType == EOwnerType::Player &&
                         (ship->ownerId == characterId || partyMembers.count(ship->ownerId) != 0);
        if (own || (ship->ownerType == EOwnerType::Group && ship->ownerId == groupId))
            visible.emplace(ship->id, ship);
    }
    for (uint64_t member : partyMembers)
        for (const auto& [id, ship] : ShipsOwnedBy(r, OwnerKeyOf(EOwnerType::Player, member)))
            visible.emplace(id, ship);
    for (const OwnerKey& owner : {OwnerKeyOf(EOwnerType::Player, characterId), OwnerKeyOf(EOwnerType::Group, groupId)})
        for (const auto& [id, ship] : ShipsOwnedBy(r, owner))
            visible.emplace(id, ship);
    for (const auto& [id, ship] : visible)
        out.push_back(ship);
}

void SpaceShip::SendUpdateToHomeServer() const {
    if (homeShipId == kNoHomeShip || ownerType != EOwnerType::Player)
        return;
    SharedPointer<Player_t> owner = OnlinePlayers::GetPlayer(ownerId);
    if (!owner || !StoredElsewhere(*owner))
        return;
    AtomicPlayerActionParts parts;
    parts.emplace_back(new PlayerActionUpdateSpaceship(homeShipId, name, SerializeItems()));
    SendAtomicPlayerAction(owner, std::move(parts));
}

void SpaceShip::LoadSpaceShipsOfPlayer(uint64_t characterId, uint64_t groupId) {
    ShipRegistryState& r = Registry();
    LOCK hold(r.lock);
    Host<SpaceShipStoreHost>::Get().LoadSpaceShipsOfPlayer(characterId, groupId);
}

void SpaceShip::SaveSpaceShipsOfPlayer(uint64_t characterId, uint64_t groupId) {
    ShipRegistryState& r = Registry();
    ShipMap collected;
    {
        LOCK hold(r.lock);
        for (const OwnerKey& key : {OwnerKeyOf(EOwnerType::Player, characterId), OwnerKeyOf(EOwnerType::Group, groupId)})
            for (const auto& [id, ship] : ShipsOwnedBy(r, key))
                collected.emplace(id, ship);
    }
    for (const auto& [id, ship] : collected)
        SaveShipUnderItsStripe(ship);
}

void SpaceShip::SaveAllSpaceShips() {
    ShipRegistryState& r = Registry();
    std::vector<SharedPointer<SpaceShip>> ships;
    {
        LOCK hold(r.lock);
        for (const auto& [id, ship] : r.ships)
            if (id >= 0)
                ships.push_back(ship);
    }
    // Each ship is a commit and a file sync of its own: side by side, they share the waits.
    RunSideBySide(ships.size(), kSaveHelperThreads, kShipsPerSaveHelper, [&ships](size_t i) {
        SaveShipUnderItsStripe(ships[i]);
        if (SharedPointer<Terrain> terrain = ships[i]->GetLoadedTerrain())
            TerrainSaving::SaveGlobals(*terrain);
    });
}

void SpaceShip::ReleaseChunkObjectsOfAll() {
    ShipRegistryState& r = Registry();
    ShipMap copy;
    {
        LOCK hold(r.lock);
        copy = r.ships;
    }
    for (const auto& [id, ship] : copy)
        if (SharedPointer<Terrain> terrain = ship->GetLoadedTerrain())
            TerrainSaving::ReleaseChunkObjects(*terrain);
}

void SpaceShip::EndFightsOfAll() {
    ShipRegistryState& r = Registry();
    ShipMap copy;
    {
        LOCK hold(r.lock);
        copy = r.ships;
    }
    for (const auto& [id, ship] : copy) {
        // Taken out under the lock and let go after it: a released record may hold the last
        // handle of another ship, whose destruction takes that ship's stripe.
        ShipCombatState_t combat;
        ShipAbilityState abilities;
        {
            LOCK stripe(ship->GetMutex());
            std::swap(combat.opponents, ship->combat.opponents);
            ship->combat.targetId = ShipCombatState_t::kNoTarget;
            std::swap(abilities.pendingHits, ship->abilities->pendingHits);
            std::swap(abilities.periodicEffects, ship->abilities->periodicEffects);
            std::swap(abilities.projectiles, ship->abilities->projectiles);
            std::swap(abilities.castEvent, ship->abilities->castEvent);
            std::swap(abilities.channels, ship->abilities->channels);
        }
    }
}

SharedPointer<SpaceShip> SpaceShip::CreateNpcSpaceShip(uint64_t typeId, const UniversePosition_t& at) {
    Init_t init;
    init.id = Registry().npcCounter.fetch_add(1) + INT64_MIN + 1;
    init.typeId = typeId;
    init.ownerId = ~uint64_t{0};
    init.ownerType = EOwnerType::Npc;
    init.position = init.departurePosition = at.ToHighPrecision();
    init.name = kNpcShipName;
    SharedPointer<SpaceShip> ship(new SpaceShip(std::move(init)));
    ShipRegistryState& r = Registry();
    LOCK hold(r.lock);
    r.ships.emplace(ship->id, ship);
    return ship;
}

SharedPointer<SpaceShip> SpaceShip::RegisterSpaceShip(const SharedPointer<SpaceShip>& ship) {
    ShipRegistryState& r = Registry();
    LOCK hold(r.lock);
    auto [it, added] = r.ships.emplace(ship->id, ship);
    if (added)
        r.owners[OwnerKeyOf(ship->ownerType, ship->ownerId)].emplace(ship->id, ship);
    return it->second;
}

void SpaceShip::ResetRegistryForTests() {
    ShipRegistryState& r = Registry();
    LOCK hold(r.lock);
    r.ships.clear();
    r.owners.clear();
    r.coursesWarnedOf.clear();
    r.npcCounter = 0;
}

// --- building ships from stored rows ----------------------------------------------------------------

SharedPointer<SpaceShip> SpaceShipBuilder::CreateSpaceShipFromRow(const Database::ShipRecord_t& row, double t) {
    SpaceShip::Init_t init;
    init.id = int64_t(row.rowId + SpaceShip::kFirstShipId);
    init.typeId = row.shipType;
    init.ownerId = row.ownerId;
    init.ownerType = row.ownerKind;
    init.name = row.name;
    init.items = row.items;
    init.homeShipId = row.homeRowId;
    init.departureRotation = row.originOrientation;
    init.rotation = row.orientation;

    switch (row.state) {
    case ESpaceShipState::AtSpaceObject: {
        UniversePositionHighPrecision_t p = row.position.ToHighPrecision();
        init.location = row.location;
        SharedPointer<Sector> sector;
        const SpaceObject* object = nullptr;
        if (row.location.y < SpaceShip::kFirstShipId) {
            sector = Universe::GetSector(row.location.x);
            object = sector ? sector->GetObject(row.location.y) : nullptr;
        }
        if (object && object->GetSpaceObjectType() == SPACEOBJECT_PLANET) {
            const Planet& planet = *static_cast<const Planet*>(object);
            const double d = std::sqrt(row.position.GetLengthSquared());
            const double radius = planet.GetRadius();
            const double atmosphere = ShipAtmosphereHeight(radius);
            if (d < radius + atmosphere * 0.75) {
                XOrShift_RNG_64 generator;
                UniversePosition_t parked;
                if (SpaceShip::PickOrbitPosition(generator, row.location.x, row.location.y, parked, init.rotation))
                    p = parked.ToHighPrecision();
            } else if (d > radius + atmosphere * 20) {
                const MATRIX3 m = planet.GetRotationMatrix(t);
                init.position = UniversePositionHighPrecision_t::Add(
                    planet.GetPositionHighPrecision(0), UniversePositionHighPrecision_t::FromVECTOR3(m.Transform(p.ToVECTOR3())));
                init.rotation = ShipTurnedAngles(m, row.orientation);
                init.location = kFreeSpaceLocationKey;
                return SharedPointer<SpaceShip>(new SpaceShip(std::move(init)));
            }
        }
        init.position = p;
        return SharedPointer<SpaceShip>(new SpaceShip(std::move(init)));
    }
    case ESpaceShipState::FreeSpace: {
        const UniversePositionHighPrecision_t a = row.position.ToHighPrecision();
        init.location = kFreeSpaceLocationKey;
        init.position = a;
        SharedPointer<Sector> sector = Universe::GetSector(row.position.GetSectorCoordinates());
        if (sector) {
            for (SpaceObject* object : sector->GetObjectsNear(row.position.GetSectorOffset())) {
                if (object->GetSpaceObjectType() != SPACEOBJECT_PLANET)
                    continue;
                const Planet& planet = *static_cast<const Planet*>(object);
                const UniversePositionHighPrecision_t offset =
                    UniversePositionHighPrecision_t::Subtract(a, planet.GetPositionHighPrecision(0));
                const double radius = planet.GetRadius();
                if (!(std::sqrt(offset.GetLengthSquared()) <= radius + ShipAtmosphereHeight(radius) * 20))
                    continue;
                const MATRIX3 inverse = planet.GetInverseRotationMatrix(t);
                init.position = UniversePositionHighPrecision_t::FromVECTOR3(inverse.Transform(offset.ToVECTOR3()));
                init.rotation = ShipTurnedAngles(inverse, row.orientation);
                init.location = planet.GetLocationKey();
                break;
            }
        }
        return SharedPointer<SpaceShip>(new SpaceShip(std::move(init)));
    }
    case ESpaceShipState::OnCourse:
        return CreateShipOnCourse(row, std::move(init));
    }
    return {};
}

void SpaceShipBuilder::LoadSpaceShips(std::vector<Database::ShipRecord_t> records) {
    ShipRegistryState& r = Registry();
    const double t = Universe::GetUniverseTime();
    for (const Database::ShipRecord_t& row : records) {
        const int64_t id = int64_t(row.ShipId());
        auto found = r.ships.find(id);
        if (found == r.ships.end()) {
            SharedPointer<SpaceShip> ship = CreateSpaceShipFromRow(row, t);
            if (!ship)
                continue;
            r.ships.emplace(id, ship);
            FileShipIntoSector(ship);
            r.owners[OwnerKeyOf(ship->ownerType, ship->ownerId)].emplace(id, ship);
            continue;
        }
        uint8_t expected = 1;
        SharedPointer<SpaceShip> ship = found->second;
        if (ship->away.compare_exchange_strong(expected, 0)) {
            JobManager::AddNewJob(EQueuePriority::Normal, SharedPointer<QueueJob>(new QueueJobLambda([ship] {
                LOCK hold(ship->GetMutex());
                FileShipIntoSector(ship);
            })));
        }
    }
}

bool SpaceShip::UnregisterSpaceShip(const SpaceShip& ship) {
    ShipRegistryState& r = Registry();
    LOCK hold(r.lock);
    const auto owner = r.owners.find(OwnerKeyOf(ship.ownerType, ship.ownerId));
    if (owner != r.owners.end()) {
        owner->second.erase(ship.id);
        if (owner->second.empty())
            r.owners.erase(owner);
    }
    return r.ships.erase(ship.id) != 0;
}

void SpaceShip::ReregisterSpaceShip(const SharedPointer<SpaceShip>& ship) {
    ShipRegistryState& r = Registry();
    LOCK hold(r.lock);
    r.ships.emplace(ship->id, ship);
    // NPC ships (negative ids) are never in the owner index.
    if (ship->id > 0)
        r.owners[OwnerKeyOf(ship->ownerType, ship->ownerId)].emplace(ship->id, ship);
}
