#pragma once
// How a planet or moon gets its block terrain: the universe hands over the planet's generated
// parameters and receives the terrain, without knowing the planet generator itself.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/SharedPointer.h"
#include "core/Vector.h"
#include "terrain/planet/PlanetType.h"

class Terrain;

/// What a planet's terrain is made from: the values the sector generator drew for the planet.
struct PlanetTerrainParams_t {
    std::vector<uint32_t> seeds; ///< twenty terrain seeds
    uint32_t terrainSize = 0;    ///< cells, a multiple of 8192
    uint32_t temperature = 0;
    std::string folder;          ///< "Sector_x_y_z/Planet_<index>/", relative to the world folder
    SpaceLocationKey location;
    uint64_t index = 0;
    const PlanetTypeDefinition* type = nullptr; ///< null for a type the loaded data does not know
    uint16_t minLevel = 1, maxLevel = 1;
};

/// Makes planet terrains. Start-up installs it (server/Wiring.cpp); called on any thread, under
/// the planet's terrain mutex.
class PlanetTerrainFactoryHost {
public:
    virtual ~PlanetTerrainFactoryHost() = default;
    /// A new terrain for the planet, not yet initialised; empty when none can be made.
    virtual SharedPointer<Terrain> CreatePlanetTerrain(const PlanetTerrainParams_t& params) = 0;
};

/// The planet terrain factory of the server: PlanetTerrain::Create
/// (terrain/planet/PlanetTerrain.cpp).
std::shared_ptr<PlanetTerrainFactoryHost> MakePlanetTerrainFactory();
