/*
 * Turns a planet's seed words into the noise functions and craters its heights come from. One
 * random engine runs through either the default noises or the biome noises followed by the
 * craters, so adding, removing or moving a draw changes everything drawn after it. The lasting
 * noise objects hold bare pointers to gradient tables, which the set therefore keeps alive.
 * Cellular values are not computed during the build: the threads that look them up fill the tiles.
 */
#include "terrain/planet/PlanetNoiseSet.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "core/Random.h"

void PlanetNoiseSet::Initialize(std::span<const uint32_t> seedWords, uint32_t size, uint32_t generatorVersion,
                                std::span<const Biome_t* const> biomes) {
    std::seed_seq sequence(seedWords.begin(), seedWords.end());
    std::mt19937 engine(sequence);
    if (generatorVersion == 0) {
        BuildDefaultSet(engine, size);
        return;
    }
    BuildBiomeSet(engine, size, biomes);
    // The biome step draws eight tables and eight seeds whatever the biomes are, so the craters do
    // not depend on the biome list.
    PlaceCraters(engine, size);
}

void PlanetNoiseSet::BuildDefaultSet(std::mt19937& engine, uint32_t size) {
    // The base frequencies are made in single precision, as the height tables were tuned with.
    const uint32_t fourS = uint32_t(4u * size);
    // With a size of 16384, fourS is 65536, which gives f1 = 1 and f2 = 2.
    const double f1 = double(float(fourS) * 0x1p-11f * 0x1p-5f);
    const double f2 = double(float(fourS) * 0x1p-11f * 0x1p-4f);

    perlinA = std::make_unique<Perlin3D>(engine);
    noiseA = PerlinNoise3D(perlinA.get(), 10, f1, 200.0);
    // Carries on where the ten octaves of noiseA stop: 2^10 = 1024 times the frequency at 1/1024
    // of the amplitude.
    noiseAFine = PerlinNoise3D(perlinA.get(), 2, f1 * 1024.0, 200.0 / 1024.0);
    perlinB = std::make_unique<Perlin3D>(engine);
    noiseB = PerlinNoise3D(perlinB.get(), 3, f1, 22.0);
    perlinC = std::make_unique<Perlin3D>(engine);
    noiseC = PerlinNoise3D(perlinC.get(), 10, f2, 1.3);
    noiseCFine = PerlinNoise3D(perlinC.get(), 2, f2 * 1024.0, 1.3 / 1024.0);

    {
        // Needed only to fill the array, so it dies with this block; its draws must still fall
        // between those of perlinC and perlinE.
        const auto tableNoise = std::make_unique<Perlin2D>(engine);
        const PerlinNoise2D noise(tableNoise.get(), 4, 2.0, 1.0);
        noiseTable2D.assign(kTableSide * kTableSide, 0.0);
        for (size_t i = 0; i < kTableSide; ++i)
            for (size_t j = 0; j < kTableSide; ++j)
                noiseTable2D[i * kTableSide + j] = noise.Get(double(i) / 1024.0, double(j) / 1024.0);
    }

    perlinE = std::make_unique<Perlin2D>(engine);
    noiseE = PerlinNoise2D(perlinE.get(), 8, f1, 0.03);
}

PlanetNoiseSet::SplitNoise_t PlanetNoiseSet::SplitPerlinNoise(const Perlin3D* table, uint32_t octaves,
                                                              uint32_t waveLength, uint32_t size) {
    // A wavelength of 0 is read as 1: the finest wavelength a definition can mean.
    const double s = double(std::max<uint32_t>(waveLength, 1));
    auto frequency = [&](uint32_t m) { return (2.0 * double(size)) / s / std::exp2(double(m)); };
    // Number of octaves for the fine part. Six octaves at wavelength 2 give p = 2: four coarse
    // ones from size / 64 up to size / 8, then two fine ones from size / 4 with amplitude 1/16.
    const int64_t p = 3 - int64_t(std::trunc(std::log2(s)));
    SplitNoise_t split;
    if (p <= 0) {
        split.first = PerlinNoise3D(table, int32_t(octaves), frequency(octaves), 1.0);
    } else if (p >= int64_t(octaves)) {
        split.second = PerlinNoise3D(table, int32_t(octaves), frequency(octaves), 1.0);
    } else {
        split.first = PerlinNoise3D(table, int32_t(octaves - uint32_t(p)), frequency(octaves), 1.0);
        split.second = PerlinNoise3D(table, int32_t(p), frequency(uint32_t(p)), 1.0 / std::exp2(double(octaves) - double(p)));
    }
    return split;
}

uint64_t PlanetNoiseSet::CellularGridCells(uint32_t octaves, uint32_t waveLength) {
    // A wavelength of 0 is read as 1, as for Perlin definitions.
    const double s = double(std::max<uint32_t>(waveLength, 1));
    // Three octaves at wavelength 16 give 1024 / (16 x 4) = 16 cells; the lower bound keeps one
    // cell for very long wavelengths.
    return uint64_t(std::max(1.0, std::trunc(1024.0 / (s * std::exp2(double(octaves) - 1.0)))));
}

double CellularTileCache::At(const CellularNoise& noise, uint32_t x, uint32_t z) const {
    // The 2 MB of slots are allocated on the first lookup, so an unused tile stays small;
    // call_once also makes the filled array visible to the other threads.
    std::call_once(made_, [this] {
        values_ = std::make_unique<std::atomic<double>[]>(kSide * kSide);
        for (size_t k = 0; k < kSide * kSide; ++k)
            values_[k].store(-1.0, std::memory_order_relaxed);
    });
    // Cell (6, 10) uses slot 3 x 512 + 5 = 1541. Relaxed order is enough because a slot's number
    // stands alone and guards no other data.
    std::atomic<double>& slot = values_[size_t(x / 2) * kSide + size_t(z / 2)];
    double value = slot.load(std::memory_order_relaxed);
    if (value < 0.0) {
        value = noise.Get(double(x) / 1024.0, double(z) / 1024.0);
        slot.store(value, std::memory_order_relaxed);
    }
    return value;
}

void PlanetNoiseSet::BuildBiomeSet(std::mt19937& engine, uint32_t size, std::span<const Biome_t* const> biomes) {
    // Tiles are keyed by noise address, so they go before the old noises are freed: a new noise at
    // a reused address would otherwise find the old values.
    cellularTiles.clear();
    for (std::unique_ptr<Perlin3D>& table : biomePerlins)
        table = std::make_unique<Perlin3D>(engine);
    std::array<uint32_t, 8> seeds{};
    for (uint32_t& seed : seeds)
        seed = uint32_t(engine());
    for (const Biome_t* biome : biomes) {
        if (!biome)
            continue;
        const std::vector<BiomeNoiseLayer>& layers = biome->NoiseLayers;
        std::vector<SplitNoise_t>& perlins = biomePerlinNoises[biome];
        std::vector<std::unique_ptr<CellularNoise>>& cellulars = biomeCellularNoises[biome];
        // Both lists get one entry per layer, so index k matches NoiseLayers; the entry of the
        // other noise type stays empty.
        perlins.assign(layers.size(), SplitNoise_t{});
        cellulars.clear();
        cellulars.resize(layers.size());
        for (size_t k = 0; k < layers.size(); ++k) {
            const BiomeNoiseLayer& layer = layers[k];
            if (layer.Type == BiomeNoiseLayer::kTypePerlin) {
                perlins[k] = SplitPerlinNoise(biomePerlins[layer.Seed & 7].get(), layer.Octaves, layer.WaveLength, size);
            } else if (layer.Type == BiomeNoiseLayer::kTypeCellular) {
                // A fresh engine per layer: layers with equal low seed bits and the same
                // definition get the same noise, wherever they stand in the list.
                std::mt19937 cellEngine(seeds[layer.Seed & 7]);
                cellulars[k] = std::make_unique<CellularNoise>(cellEngine, CellularGridCells(layer.Octaves, layer.WaveLength),
                                                               layer.Octaves);
                // Built in place, as a once_flag can be neither copied nor moved.
                cellularTiles.try_emplace(cellulars[k].get());
            }
        }
    }
}

void PlanetNoiseSet::PlaceCraters(std::mt19937& engine, uint32_t size) {
    // One crater per 131072 cells of size squared: 2048 for a size of 16384, none below 363.
    const uint64_t count = (uint64_t(size) * uint64_t(size)) >> 17;
    craters.clear();
    craters.reserve(count);
    XOrShift_RNG_64 random{static_cast<uint64_t>(engine())};
    // The largest draws round up to exactly 1.0 as doubles, so callers clamp their results.
    auto uniform = [&] { return double(random.Next()) * 0x1p-64; };
    const double s = double(size), period = 2.0 * s;
    const int64_t periodCells = 2 * int64_t(size);
    using BucketKey_t = std::pair<int64_t, int64_t>;
    // Clearing the low bits rounds down for negative values too: -1 falls in bucket -2048.
    auto keyOf = [](int64_t x, int64_t z) { return BucketKey_t{x & ~int64_t(2047), z & ~int64_t(2047)}; };
    std::map<BucketKey_t, std::vector<PlanetCrater>> buckets;
    for (uint64_t k = 0; k < count; ++k) {
        // A lone crater takes the start of the ramp: the largest radius.
        const double t = count > 1 ? double(k) / double(count - 1) : 0.0;
        // Falls from 1000 to 50 and very steeply: halfway through it is already about 51. Larger
        // craters come first, so later ones take their base from them.
        const double radius = 950.0 * std::pow(1.0 - t, 10) + 50.0;
        const double x = std::clamp(uniform() * (period - 1.0), 0.0, period - 1.0);
        const double m = radius + 64.0;
        double z = uniform() * ((s - m) - m) + m;
        // Keeps the rim 64 cells from both z edges; if the planet is too small for that, the lower
        // bound m wins.
        z = std::max(std::min(z, s - m), m);

        double base = 0.0;
        const auto bucket = buckets.find(keyOf(int64_t(x), int64_t(z)));
        if (bucket != buckets.end()) {
            static constexpr std::array<std::pair<int, int>, 5> kProbes{{{0, 0}, {-1, 0}, {1, 0}, {0, -1}, {0, 1}}};
            for (const PlanetCrater& older : bucket->second)
                for (const auto& [dx, dz] : kProbes) {
                    // X wraps around, so the shorter way is taken: with s = 16384 a difference of
                    // 32000 becomes -768.
                    double ex = older.X - (x + radius * dx);
                    if (ex > s)
                        ex -= period;
                    else if (ex < -s)
                        ex += period;
                    const double ez = older.Z - (z + radius * dz);
                    // Distance in radii of the older crater. The base becomes the lowest older
                    // floor found under the centre and four rim points, and never rises above 0.
                    const double d = std::sqrt(ex * ex + ez * ez) / older.Radius;
                    if (d <= 1.0)
                        base = std::min(base, older.Radius * PlanetCraterProfile(d) + older.Depth);
                }
        }
        const PlanetCrater crater{x, z, radius, base};
        craters.push_back(crater);
        // Filed under the four corners of its bounding box. These are at most 2000 cells apart,
        // less than a bucket's 2048, so away from the x seam no bucket between them is missed.
        // Repeated entries in one bucket do not change the minimum.
        for (const auto& [sx, sz] : std::array<std::pair<int, int>, 4>{{{-1, -1}, {-1, 1}, {1, -1}, {1, 1}}}) {
            int64_t cx = int64_t(x + radius * sx);
            if (cx < 0)
                cx += periodCells;
            else if (cx > periodCells)
                cx -= periodCells;
            buckets[keyOf(cx, int64_t(z + radius * sz))].push_back(crater);
        }
    }
}
