#pragma once
#include "core/SectorInfo.h"

#include <cstdint>

class Universe {
public:
    /// Keeps the world seed and the universe time (ms) as the universe's state and the
    /// planet-type sets for sector generation, and reads each sector folder's set index.
    static void LoadSectorVersions(uint64_t universeTimeMs, uint64_t worldSeed, PlanetTypeSets&& sets);
    /// The current universe time in milliseconds: the stored time plus the time run since.
    static uint64_t GetUniverseTimeMs();
    static uint64_t GetWorldSeed();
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
};
