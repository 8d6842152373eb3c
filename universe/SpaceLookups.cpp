/*
 * Turns universe times, location keys and riders into what the universe's sources need, answering
 * with 0 or null where there is nothing to find.
 */
#include "universe/SpaceLookups.h"

#include "universe/Sector.h"
#include "universe/SpaceObject.h"
#include "universe/SpaceShip.h"
#include "universe/Universe.h"
#include "universe/Vehicle.h"
#include "world/players/PlayerTerrainCache.h"

// The comparison also keeps negative values and NaN from the cast, which is undefined for them.
// The fraction is cut off: 1.2345 gives 1234.
uint64_t UniverseMilliseconds(double seconds) { return seconds > 0 ? uint64_t(seconds * 1000.0) : 0; }

SpaceObject* SectorObjectAt(const SpaceLocationKey& key, SharedPointer<Sector>& sector, ESectorLookup lookup) {
    if (key == kFreeSpaceLocationKey || key.y >= SpaceShip::kFirstShipId)
        return nullptr;
    sector = lookup == ESectorLookup::Generate ? Universe::GetSector(key.x) : Universe::FindSector(key.x);
    return sector ? sector->GetObject(key.y) : nullptr;
}

const Planet* AsPlanet(const SpaceObject* object) {
    return object && object->GetSpaceObjectType() == SPACEOBJECT_PLANET ? static_cast<const Planet*>(object) : nullptr;
}

SharedPointer<Vehicle> RiddenVehicle(const Player_t& player) {
    // An id with all bits set means no vehicle.
    const uint64_t id = GetRiddenVehicleId(player);
    return id != ~uint64_t(0) ? Vehicle::GetVehicle(id) : SharedPointer<Vehicle>();
}
