#pragma once
// The zones around planets and stations that a vehicle or ship a player steers moves through:
// inside one it moves in the object's frame (turning with a planet), outside all in free space.
// Pure functions of their arguments and of the sectors' immutable objects, any thread.
#include "core/Matrix.h"
#include "core/UniversePosition.h"
#include "core/Vector.h"

class Planet;
class SpaceObject;

/// The distances of one object's zone, from its centre; 0 where it has none.
struct SpaceZone_t {
    double radius = 0;           ///< entering (≤) and leaving (>) its frame
    double shipMinimum = 0;      ///< a ship is pushed out to this
    double vehicleMinimum = 0;   ///< a vehicle where shuttles may not land is pushed out to this
    double landingHeight = 0;    ///< a vehicle below this lands where shuttles may
};

/// The zone of a planet (radius R, atmosphere h = R / 6000 × 400: R + 20h, R + 0.75h, R + 0.625h,
/// R + 0.5h) or a station (1000, 300); none (all 0) for another object or none.
SpaceZone_t GetSpaceZone(const SpaceObject* object);
/// Whether `object` has a zone: a planet or a station.
bool HasSpaceZone(const SpaceObject* object);

/// Where a vehicle at `local` (relative to a planet's centre) sets down on the planet's terrain
/// of `terrainSize` blocks: longitude and latitude of the point mapped onto the terrain (x wraps,
/// z from the south to the north pole), at height 2048. The centre itself maps to longitude 0,
/// latitude 0.
VECTOR3<double> GetLandingPosition(const VECTOR3<double>& local, uint32_t terrainSize);

/// `position` pushed out along its own direction to `minimum` from the origin when it lies
/// nearer (the origin itself goes along +x); unchanged otherwise. False when unchanged.
bool KeepMinimumDistance(UniversePositionHighPrecision_t& position, double minimum);
