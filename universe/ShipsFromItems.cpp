/*
 * Decides where a ship made by an item appears and stores it. FindStart fixes one universe time in
 * the start it returns, and CreateShip re-anchors the place with that same time, so both steps see
 * moving objects where they stood when the start was found. The database row comes first and the
 * registry load second.
 */
#include "universe/ShipsFromItems.h"

#include <cmath>

#include "core/Host.h"
#include "core/Mutex.h"
#include "core/Random.h"
#include "terrain/TerrainGeometry.h"
#include "terrain/TerrainHandle.h"
#include "universe/SpaceShip.h"
#include "universe/SpaceShipStore.h"
#include "universe/SpaceShipType.h"
#include "universe/Universe.h"

namespace {

constexpr double kStartDistance = 1000.0;
constexpr uint64_t kNoGroup = ~uint64_t{0};

} // namespace

std::optional<uint64_t> ShipsFromItems::ShipTypeFaction(uint64_t shipType) {
    const SharedPointer<const SpaceShipType> type = SpaceShipType::GetSpaceShipType(shipType);
    if (!type)
        return std::nullopt;
    return type->faction;
}

std::optional<SpaceshipItemHost::Start_t> ShipsFromItems::FindStart(const SharedPointer<PlayerShip>& aboard,
                                                                     const SharedPointer<Terrain>& terrain) {
    if (!terrain)
        return std::nullopt;
    Start_t start;
    start.universeTime = Universe::GetUniverseTime();
    const SpaceLocationKey here = TerrainGeometry::LocationOf(*terrain);
    // Null both for an empty `aboard` and for a PlayerShip that is no SpaceShip; the player's
    // place then decides alone.
    const auto* ship = dynamic_cast<const SpaceShip*>(aboard.get());
    // A ship the player only owns but stands outside of does not count: it starts from where
    // the player is.
    if (ship && here == ship->SpaceObject::GetLocationKey()) {
        {
            // Away flag, state and place are read under one lock, so the place belongs to the
            // state that was checked.
            LOCK hold(ship->GetMutex());
            if (ship->away.load() != 0 || ship->GetStateAt(start.universeTime) == ESpaceShipState::OnCourse)
                return std::nullopt;
            // In the frame of the object the ship is parked at, so the new ship is stored there
            // too rather than set free beside it.
            ship->GetAnchoredPlaceAt(start.universeTime, start.key, start.position, start.rotation);
        }
        // A random point of a cube is scaled to the wanted length: (0.3, 0, 0.4) has length 0.5,
        // so scale 2000 gives (600, 0, 800).
        XOrShift_RNG_64 generator;
        VECTOR3<double> offset;
        offset.z = RandomRealInRange(generator, -1.0, 1.0);
        offset.y = RandomRealInRange(generator, -1.0, 1.0);
        offset.x = RandomRealInRange(generator, -1.0, 1.0);
        const double length = std::sqrt(offset.x * offset.x + offset.y * offset.y + offset.z * offset.z);
        // A zero offset has no direction and would divide by zero; the start then stays at the
        // ship's own place.
        if (length > 0) {
            const double scale = kStartDistance / length;
            offset = {offset.x * scale, offset.y * scale, offset.z * scale};
        }
        UniversePositionHighPrecision_t::AddInPlace(start.position, UniversePositionHighPrecision_t::FromVECTOR3(offset));
        return start;
    }
    // Parking needs a planet or station: free space has no object, and indices from kFirstShipId
    // up name ships, here one other than `aboard`.
    if (here == kFreeSpaceLocationKey || here.y >= SpaceShip::kFirstShipId)
        return std::nullopt;
    UniversePosition_t orbit;
    if (!SpaceShip::GetParkingPosition(here.x, here.y, orbit, start.rotation))
        return std::nullopt;
    start.key = here;
    start.position = orbit.ToHighPrecision();
    return start;
}

bool ShipsFromItems::CreateShip(uint64_t ownerId, uint64_t shipType, const std::string& name, const Start_t& start) {
    SpaceLocationKey key = start.key;
    UniversePositionHighPrecision_t position = start.position;
    VECTOR3<double> rotation = start.rotation;
    // Changes the three local copies together, so it must run before the position is converted and
    // the key is stored; the caller's start stays as it was.
    SpaceShip::UpdateLocationKey(key, position, rotation, start.universeTime);
    const UniversePosition_t stored = position.ToUniversePosition();
    const uint64_t row = Host<SpaceShipStoreHost>::Get().InsertSpaceShip(
        {key.x, key.y}, shipType, ownerId, {stored.GetSector(), stored.GetPositionInSector()}, rotation, name);
    // Row 0 means nothing was inserted, so there is nothing to load. Otherwise the load must
    // follow the insert to find the new row.
    if (row == 0)
        return false;
    SpaceShip::LoadSpaceShipsOfPlayer(ownerId, kNoGroup);
    return true;
}
