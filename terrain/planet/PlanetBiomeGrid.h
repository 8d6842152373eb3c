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

/// Whether some surface cell of `grid` (as GrowPlanetBiomeGrid makes it) holds a biome that
/// allows player spawning; columns from 0, rows 1 to size / 32, the first such cell ends the scan.
bool HasSpawnBiome(const PlanetType& type, uint32_t size, std::span<const uint16_t> grid);
