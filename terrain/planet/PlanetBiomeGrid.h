#pragma once
// The planet-wide biome grid: one biome node of the planet type per 32 x 32 cells of the whole
// surface, grown from seeds over ever finer resolution levels. The result depends only on the
// inputs, so a planet gets the same grid at every start. Pure functions; safe on any thread.
#include <cstdint>
#include <span>
#include <vector>

#include "terrain/planet/PlanetType.h"

/// The cell sizes (cells) of the resolution levels of a planet of `size`: size / 256 halved
/// while the half is a multiple of 32, ending with 32.
std::vector<uint32_t> GetBiomeGridLevels(uint32_t size);

/// The biome grid of a planet: 2 x size / 32 columns of size / 32 + 2 rows (the first and the
/// last row the poles), cell (x, z) at x x rows + z, every value a node index of `type`. Expects
/// a size that is a positive multiple of 8192 and a type with a selectable biome.
std::vector<uint16_t> GrowPlanetBiomeGrid(const PlanetType& type, uint32_t size, uint32_t temperature,
                                          std::span<const uint32_t> seeds);

/// Whether node `biome` of `type` exists, has its biome and allows player spawning.
bool IsSpawnBiome(const PlanetType& type, uint16_t biome);

/// Whether some surface cell of `grid` (as GrowPlanetBiomeGrid makes it) holds a biome that
/// allows player spawning; columns from 0, rows 1 to size / 32, the first such cell ends the scan.
bool HasSpawnBiome(const PlanetType& type, uint32_t size, std::span<const uint16_t> grid);

/// The tables the refinement of a biome grid derives: per grid cell the offset of its entries in
/// `categoryDistances`, and per (cell, category of its biome, in the biome's list order) the
/// chamfer distance (2 straight, 3 diagonal) to the border of the category's area: 0 on the
/// border, 0xFFFF where no border is reached.
struct BiomeGridTables_t {
    std::vector<uint32_t> categoryOffsets;
    std::vector<uint16_t> categoryDistances;
};

/// The chamfer distance (2 straight, 3 diagonal) of each land surface cell of `grid` (`columns`
/// x (`surfaceRows` + 2) cells, laid out as above) to the nearest sink biome (river mode 1) or
/// pole row, counting a sink or pole cell as -1; -1 in the sinks and the pole rows, 32767 where no
/// sink exists on the surface or the distance does not fit.
std::vector<int16_t> ComputeSinkDistances(const PlanetType& type, int64_t columns, int64_t surfaceRows,
                                          std::span<const uint16_t> grid);

/// The category tables of a refined `grid` (shaped as for ComputeSinkDistances). The pole rows
/// count as distance 0 for their categories and a category listed twice keeps 0 in its second
/// entry. A category that every cell of the grid has (no border anywhere) is measured from the
/// poles only when another category's distances reach a cell beside the first or last surface
/// row; otherwise it stays unreached.
BiomeGridTables_t ComputeBiomeCategoryTables(const PlanetType& type, int64_t columns, int64_t surfaceRows,
                                             std::span<const uint16_t> grid);

/// Refines the grown `grid` in place: with generator version 2 or more, a relief from the
/// distance to the sink biomes, the river flow over it and river biomes painted along the flow;
/// with version 1 or more, the type's transitions near other biomes, then the category tables.
/// The transition pass (by columns) and the category pass (one category a job) run as generation
/// jobs (the caller runs every run no worker has taken and waits for the others); the result does not
/// depend on the scheduling. Time and memory grow with the grid's cell count only.
BiomeGridTables_t RefinePlanetBiomeGrid(const PlanetType& type, uint32_t size, std::span<const uint32_t> seeds,
                                        std::vector<uint16_t>& grid);
