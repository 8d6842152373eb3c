#pragma once
// The noise objects and craters a planet computes its big chunks' heights from, made once from
// the planet's seed words, size and planet type: the same planet always gets the same ones.
// Built on one thread before any generation; read-only afterwards (but for the cellular tiles,
// which fill themselves atomically), so any number of worker threads evaluate them at once. Owns its gradient tables; not copyable (the noise objects point
// into it).
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/CellularNoise2D.h"
#include "terrain/planet/Biome.h"
#include "terrain/planet/BiomeHeight.h"
#include "terrain/planet/Perlin.h"
#include "terrain/planet/PerlinNoise.h"

/// A crater of a planet: centre (cells), radius (cells, 50 to 1000) and base height (0 or below,
/// in Depth): the crater record the height formulas read.
using PlanetCrater = HeightCrater;
/// The cellular noise of a biome's noise definition.
using CellularNoise = CellularNoise2D;

/// The values of one cellular noise at the even cells of its 1024-cell tile, each computed on
/// its first use and then shared by every big chunk: the heights sample every second cell and
/// the noise repeats every 1024 cells, so each big chunk a request loads would otherwise compute
/// the same values again. Threads may compute one value at once; they store the same number.
class CellularTileCache {
public:
    /// `noise.Get(x / 1024.0, z / 1024.0)` for even x and z below 1024.
    double At(const CellularNoise& noise, uint32_t x, uint32_t z) const;

private:
    static constexpr size_t kSide = 512;
    mutable std::once_flag made_;
    /// Negative: not computed yet (the noise is a sum of distances, never negative).
    mutable std::unique_ptr<std::atomic<double>[]> values_;
};

class PlanetNoiseSet {
public:
    /// Size of noiseTable2D per side.
    static constexpr size_t kTableSide = 1024;
    /// (coarse, fine) parts of one Perlin noise definition of a biome.
    using SplitNoise_t = std::pair<std::optional<PerlinNoise3D>, std::optional<PerlinNoise3D>>;

    PlanetNoiseSet() = default;
    PlanetNoiseSet(const PlanetNoiseSet&) = delete;
    PlanetNoiseSet& operator=(const PlanetNoiseSet&) = delete;

    /// Builds the set for a planet of `size` cells: for generator version 0 the default noises
    /// and the 2D table, otherwise the biomes' noises of `biomes` (the planet's biome entries in
    /// list order) and the craters. Every draw comes from one MT19937 seeded through a seed
    /// sequence over `seedWords`, in a fixed order. Replaces whatever an earlier call built.
    void Initialize(std::span<const uint32_t> seedWords, uint32_t size, uint32_t generatorVersion,
                    std::span<const Biome_t* const> biomes);

    /// The split of a Perlin definition (octaves, finest wavelength, table) for a planet of
    /// `size` cells: the octaves whose wavelength is below 8 cells go to the fine part.
    static SplitNoise_t SplitPerlinNoise(const Perlin3D* table, uint32_t octaves, uint32_t waveLength, uint32_t size);
    /// The grid cells of a cellular definition: max(1, 1024 / (wavelength x 2^(octaves - 1))).
    static uint64_t CellularGridCells(uint32_t octaves, uint32_t waveLength);

    // --- generator version 0 ---
    std::unique_ptr<Perlin3D> perlinA, perlinB, perlinC;
    std::unique_ptr<Perlin2D> perlinE;
    PerlinNoise3D noiseA, noiseAFine, noiseB, noiseC, noiseCFine;
    PerlinNoise2D noiseE;
    /// kTableSide x kTableSide values at [i * kTableSide + j].
    std::vector<double> noiseTable2D;

    // --- generator version 1 and above ---
    std::array<std::unique_ptr<Perlin3D>, 8> biomePerlins;
    std::map<const Biome_t*, std::vector<SplitNoise_t>> biomePerlinNoises;
    std::map<const Biome_t*, std::vector<std::unique_ptr<CellularNoise>>> biomeCellularNoises;
    /// The tile of each noise of biomeCellularNoises.
    std::map<const CellularNoise*, CellularTileCache> cellularTiles;
    std::vector<PlanetCrater> craters;

private:
    void BuildDefaultSet(std::mt19937& engine, uint32_t size);
    void BuildBiomeSet(std::mt19937& engine, uint32_t size, std::span<const Biome_t* const> biomes);
    void PlaceCraters(std::mt19937& engine, uint32_t size);
};
