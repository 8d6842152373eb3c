#pragma once
// A planet of the default generator for tests and benchmarks: its noise set from fixed seed
// words, a planet type without climate changes and a coarse biome map of biomes 1 to 3 in
// stripes (so edges and interiors of the fine map differ) whose first entry is 9.
#include <memory>
#include <vector>

#include "terrain/Terrain.h"
#include "terrain/planet/PlanetGeneratedData.h"

struct DefaultGeneratorPlanet {
    PlanetType type;
    PlanetNoiseSet noise;
    std::vector<uint16_t> coarse;
    PlanetGenerationInputs_t inputs;

    explicit DefaultGeneratorPlanet(int64_t sizeCells) {
        noise.Initialize(std::vector<uint32_t>{5, 6, 7}, uint32_t(sizeCells), 0, {});
        const int64_t perColumn = sizeCells / 32 + 2;
        coarse.assign(size_t(1 + (2 * sizeCells / 32) * perColumn), 0);
        for (size_t i = 1; i < coarse.size(); ++i)
            coarse[i] = uint16_t(((i - 1) / size_t(perColumn) / 3 + (i - 1) % size_t(perColumn) / 2) % 3 + 1);
        coarse[0] = 9;
        inputs = {sizeCells, &type, 0, &noise, coarse, {}, {}, {}};
    }
    std::unique_ptr<GeneratedData> Compute(const Terrain::ChunkKey_t& origin) const {
        auto data = std::make_unique<GeneratedData>();
        ComputeDefaultGeneratedData(inputs, origin, *data);
        return data;
    }
};
