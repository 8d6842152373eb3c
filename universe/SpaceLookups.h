#pragma once
// Small look-ups the universe's own sources share: universe seconds as the milliseconds the space
// objects answer positions for, the object a location key names, and the vehicle a player rides.
// Included only by universe sources.
#include <cstdint>

#include "core/SharedPointer.h"
#include "core/UniversePosition.h"

class Planet;
class Player_t;
class Sector;
class SpaceObject;
class Vehicle;

/// Universe seconds as whole milliseconds; 0 for a time not after the start (and for NaN).
uint64_t UniverseMilliseconds(double seconds);

/// Whether a location lookup may generate the sector it names.
enum class ESectorLookup {
    LoadedOnly, ///< a sector not in memory has no objects
    Generate,   ///< the sector is generated when it is not in memory
};

/// The object of its sector's list that `key` names, kept alive by `sector`; null in free space,
/// for a ship's key, for an index past the list and, with LoadedOnly, for a sector not in memory.
SpaceObject* SectorObjectAt(const SpaceLocationKey& key, SharedPointer<Sector>& sector, ESectorLookup lookup);

/// `object` as a planet; null for any other object and for null.
const Planet* AsPlanet(const SpaceObject* object);

/// The vehicle `player` rides; empty when it rides none or the vehicle is gone. Under the
/// player's lock.
SharedPointer<Vehicle> RiddenVehicle(const Player_t& player);
