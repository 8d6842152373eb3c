#pragma once
#include "core/SectorInfo.h"

#include <cstdint>

#include "core/Vector.h"

class XOrShift_RNG_64;
struct UniversePosition_t;

class Universe {
public:
    /// Keeps the world seed and the universe time (ms) as the universe's state and the
    /// planet-type sets for sector generation, and reads each sector folder's set index.
    static void LoadSectorVersions(uint64_t universeTimeMs, uint64_t worldSeed, PlanetTypeSets&& sets);
    /// The current universe time in milliseconds: the stored time plus the time run since.
    static uint64_t GetUniverseTimeMs();
    static uint64_t GetWorldSeed();
    /// The planet-type sets list LoadSectorVersions took; read at start-up by the planet-type
    /// loader, on the main thread.
    static const PlanetTypeSets& GetPlanetTypeSets();
    /// Saves the terrain globals of every loaded planet and station.
    static void SaveTerrains();
};

class VehicleType {
public:
    /// Loads "data/vehicles.xml".
    static bool Initialize();
};

class SpaceShip {
public:
    /// Loads "data/spaceships.xml".
    static bool Initialize();
    /// Saves every loaded spaceship.
    static void SaveAll();
    /// A place in orbit of the planet or space station with index `objectIndex` in `sector`,
    /// drawn from `generator`: its offset from the object and the orientation there (Euler
    /// angles). False, writing neither, when the sector has no planet or station at that index.
    static bool PickOrbitPosition(XOrShift_RNG_64& generator, const VECTOR3<int64_t>& sector, uint64_t objectIndex,
                                  UniversePosition_t& offset, VECTOR3<double>& orientation);
};
