#pragma once
// The zones around planets and stations that a vehicle or ship a player steers moves through:
// inside one it moves in the object's frame (turning with a planet), outside all in free space.
// Pure functions of their arguments and of the sectors' immutable objects, any thread.
#include "core/UniversePosition.h"
#include "core/Vector.h"

class SpaceObject;

/// The distances of one object's zone, from its centre; 0 where it has none.
struct SpaceZone_t {
    double radius = 0;      ///< entering (≤) and leaving (>) its frame
    double shipMinimum = 0; ///< a ship is pushed out to this
    double vehicleMinimum = 0; ///< a vehicle, where shuttles may not land (planets only)
};

/// The zone of a planet (radius R, atmosphere h = R / 6000 × 400: R + 20h, R + 0.75h,
/// R + 0.625h) or a station (1000, 300, none); none (all 0) for another object or none.
SpaceZone_t GetSpaceZone(const SpaceObject* object);
/// Whether `object` has a zone: a planet or a station.
bool HasSpaceZone(const SpaceObject* object);

/// `position` pushed out along its own direction to `minimum` from the origin when it lies
/// nearer (the origin itself goes along +x); unchanged otherwise. False when unchanged.
bool KeepMinimumDistance(UniversePositionHighPrecision_t& position, double minimum);
