// An island for the tests of the quest steps: a landscape of flat ground at height 300 of one
// biome (or of a second one west of a split), with holes where it has no ground, registered with
// a placement host under its object id.
#pragma once

#include <climits>
#include <cstdint>
#include <memory>
#include <set>
#include <utility>

#include "terrain/planet/TerrainObjectGenerateInfo.h"
#include "terrain/planet/HeightMaps.h"
#include "tests/terrain/planet/RoadStepPlanet.h"

namespace island_landscape {

/// Flat ground at height 300 over the cells [minX, maxX) x [minZ, maxZ), none at `holes`.
class IslandHeights final : public HeightMap {
public:
    IslandHeights(int64_t minX, int64_t minZ, int64_t maxX, int64_t maxZ)
        : HeightMap(minX, minZ, maxX - minX, maxZ - minZ) {}
    std::set<std::pair<int64_t, int64_t>> holes;
    uint16_t GetHeight(int64_t, int64_t) const override { return 300; }
    bool IsEmptyAt(int64_t x, int64_t z) const override { return holes.contains({x, z}); }
};

/// Biome `first` everywhere, or `second` on cells with x < `split`.
class IslandBiomes final : public BiomeMap {
public:
    const BiomeIdentifier* first = nullptr;
    const BiomeIdentifier* second = nullptr;
    const BiomeBase_t* biome = nullptr;
    int64_t split = INT64_MIN;
    const uint16_t& GetBiome(int64_t, int64_t) const override { return index; }
    const BiomeIdentifier* GetBiomeA(const PlanetTerrain&, int64_t x, int64_t) const override {
        return x < split ? second : first;
    }
    const BiomeBase_t* GetBiomeB(const PlanetTerrain&, int64_t, int64_t) const override { return biome; }
    uint16_t index = 0;
};

/// Registers island `id` of biome `key` (`biome`) over [x0, x0 + sizeX) x [z0, z0 + sizeZ) with
/// `placements`; the island's object record, landscape 3 of its big chunk, 40 cells high from 280.
inline TerrainObjectGenerateInfo AddIsland(BoxPlacementHost& placements, uint64_t id, const BiomeIdentifier* key,
                                           const BiomeBase_t* biome, int64_t x0, int64_t z0, int64_t sizeX,
                                           int64_t sizeZ) {
    placements.objects[id] = {};
    auto biomes = std::make_shared<IslandBiomes>();
    biomes->first = key;
    biomes->biome = biome;
    placements.landscapes[id] = {std::make_shared<IslandHeights>(x0, z0, x0 + sizeX, z0 + sizeZ), biomes};
    TerrainObjectGenerateInfo island;
    island.objectId = id;
    island.flags = (3u << 9) | 0xB0;
    island.position = {x0, 280, z0};
    island.size = {sizeX, 40, sizeZ};
    return island;
}

} // namespace island_landscape
