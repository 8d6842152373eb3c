#pragma once
// Making the interiors of ships and stations, for code that only holds the terrain it gets: the
// class of an interior (universe/SpaceObjectTerrain.h) stays with the code that reads its file.
#include <cstdint>
#include <string>

#include "core/Vector.h"
#include "terrain/TerrainHandle.h"
#include "terrain/planet/PlanetType.h"

/// The interiors the space objects create: ShipTerrains for a ship, StationTerrains for a
/// station. Each resolves the type's file name under the game-data folder; a name that could
/// leave it is refused with a WARNING naming the type, and no file is read.
class ShipTerrains {
public:
    /// The interior of ship `locationIndex` from its type's "shipterr" file `path` (already
    /// resolved by the type loader); saved when `persistent`.
    static SharedPointer<Terrain> Create(const std::string& path, uint64_t locationIndex, bool persistent);
};
class StationTerrains {
public:
    /// The interior of the station stored in `folder`, from its station file `fileName` as the
    /// station type names it.
    static SharedPointer<Terrain> Create(const std::string& folder, const std::string& fileName,
                                         const SpaceLocationKey& key, const StationSpawns* spawns);
};

/// The facing of a marker's direction: -x 3π/2, +x π/2, -z π, every other 0.
double DirectionYaw(uint8_t direction);
