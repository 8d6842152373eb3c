#pragma once
// A planet of the biome-noise generator for tests: three biomes with height formulas of their
// own ("Plain" reads its category weight, "Hills" its noise and the craters, "Peaks" a strong
// noise that runs into both height limits), a coarse biome map of the three in stripes whose
// first entry is "Peaks", and one weight per coarse block. "Plain" may read a cellular noise too.
#include <memory>
#include <string>
#include <vector>

#include "terrain/Terrain.h"
#include "terrain/planet/PlanetGeneratedData.h"

struct BiomeNoisePlanet {
    static constexpr uint32_t kRoughCategory = 3;
    Biome_t plain, hills, peaks;
    PlanetType type;
    PlanetNoiseSet noise;
    std::vector<uint16_t> coarse;
    std::vector<uint32_t> weightOffsets;
    std::vector<uint16_t> weights;
    PlanetGenerationInputs_t inputs;

    /// `stripes` false: every coarse block is "Plain" with weight `plainWeight`. `cellularPlain`:
    /// "Plain" adds a cellular noise layer to its height.
    BiomeNoisePlanet(int64_t sizeCells, uint32_t version, bool stripes = true, uint16_t plainWeight = 32,
                     bool cellularPlain = false) {
        plain.HeightFormula = "{Ratio('Rough')} * 40 + 10";
        if (cellularPlain) {
            plain.NoiseLayers = {{3, 64, 12, BiomeNoiseLayer::kTypeCellular}};
            plain.HeightFormula = "{Ratio('Rough')} * 40 + 10 + {Noise(0)} * 25";
        }
        hills.NoiseLayers = {{4, 8, 1, BiomeNoiseLayer::kTypePerlin}};
        hills.HeightFormula = "{Noise(0)} * 300 + {Crater} + {BiomeFactor('Hills')} * 20";
        peaks.NoiseLayers = {{3, 16, 2, BiomeNoiseLayer::kTypePerlin}};
        peaks.HeightFormula = "{Noise(0)} * 40000";
        const Biome_t::FormulaNames_t categories{{"Rough", kRoughCategory}};
        const Biome_t::FormulaNames_t names{{"Plain", 0}, {"Hills", 1}, {"Peaks", 2}};
        for (const Biome_t* biome : {&plain, &hills, &peaks}) {
            PlanetTypeBiome entry;
            entry.Biome = biome;
            entry.HeightFormula = biome->GetHeightFormula(categories, names);
            entry.CategoryIds = {kRoughCategory};
            type.Biomes.push_back(std::move(entry));
        }
        type.GeneratorVersion = version;
        const std::vector<const Biome_t*> biomes{&plain, &hills, &peaks};
        noise.Initialize(std::vector<uint32_t>{8, 9, 10}, uint32_t(sizeCells), version, biomes);

        const int64_t perColumn = sizeCells / 32 + 2;
        coarse.assign(size_t(1 + (2 * sizeCells / 32) * perColumn), 0);
        weightOffsets.resize(coarse.size());
        weights.resize(coarse.size());
        for (size_t i = 0; i < coarse.size(); ++i) {
            if (stripes && i > 0)
                coarse[i] = uint16_t(((i - 1) / size_t(perColumn) / 3 + (i - 1) % size_t(perColumn) / 2) % 3);
            weightOffsets[i] = uint32_t(i);
            weights[i] = stripes ? uint16_t(i * 7 % 65) : plainWeight;
        }
        if (stripes)
            coarse[0] = 2;
        inputs = {sizeCells, &type, 0, &noise, coarse, weightOffsets, weights, {}};
    }
    std::unique_ptr<GeneratedData> Compute(const Terrain::ChunkKey_t& origin) const {
        auto data = std::make_unique<GeneratedData>();
        ComputeBiomeNoiseGeneratedData(inputs, origin, *data);
        return data;
    }
};
