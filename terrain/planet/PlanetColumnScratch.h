#pragma once
// What a planet keeps per generating thread between building a chunk's column data and
// generating the chunk's sections on the same thread.
#include <array>

#include "terrain/TerrainGeneration.h"
#include "terrain/planet/Biome.h"
#include "terrain/planet/ChunkContainerPlanet.h"
#include "terrain/TerrainRecords.h"

/// The layer thicknesses of the chunk's 128 x 128 columns (column x * 128 + z). Their lists keep
/// their room from chunk to chunk, so a thread's later chunks allocate none. Owned by one thread.
struct PlanetColumnScratch_t final : GenerationScratch_t {
    std::array<LayerThicknesses, ChunkContainerPlanet_t::kColumns> layers;

    /// The workspace's planet scratch, made when it has none (or another kind's).
    static PlanetColumnScratch_t& Of(TerrainRecords::GenerationWorkspace_t& workspace) {
        if (auto* own = dynamic_cast<PlanetColumnScratch_t*>(workspace.terrainScratch.get()))
            return *own;
        auto* made = new PlanetColumnScratch_t;
        workspace.terrainScratch.reset(made);
        return *made;
    }
};
