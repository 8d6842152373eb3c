#pragma once
// A planet for the tests of what a section's generation scatters (tunnels, ore veins, plants):
// a real planet terrain of size 16384 over three hand-made biomes, never initialised (these
// operations read only its type, size and level range), with height and biome maps given as
// functions of the cell column.
#include <array>
#include <functional>
#include <string>

#include "core/SharedPointer.h"
#include "terrain/BigChunk.h"
#include "terrain/planet/HeightMaps.h"
#include "terrain/planet/PlanetTerrain.h"
#include "tests/support/TempFolder.h"

struct SectionContentPlanet {
    static constexpr uint32_t kSize = 16384;
    /// Biomes 0 to 2; the tests set their liquids, ores and plants before MakeTerrain.
    std::array<Biome_t, 3> biomes;
    PlanetTypeDefinition definition;
    TempFolder folder{"tessaroth-section-content-"};
    SharedPointer<PlanetTerrain> terrain;

    SectionContentPlanet() {
        for (Biome_t& biome : biomes) {
            PlanetTypeBiome entry;
            entry.Biome = &biome;
            definition.Generation.Biomes.push_back(entry);
        }
        definition.Generation.SelectableBiomeCount = 3;
        definition.Generation.GeneratorVersion = 1;
    }
    /// The planet, made once; `minLevel` is the level the ores are chosen by.
    PlanetTerrain& Terrain(uint16_t minLevel = 10) {
        if (!terrain) {
            PlanetTerrainParams_t params;
            params.seeds = {5, 6, 7, 8};
            params.terrainSize = kSize;
            params.temperature = 300;
            params.folder = folder.Path("") + "/";
            params.location = {{0, 0, 0}, 1};
            params.index = 1;
            params.type = &definition;
            params.minLevel = minLevel;
            params.maxLevel = minLevel + 5;
            terrain = SharedPointer<PlanetTerrain>(PlanetTerrain::Create(params));
        }
        return *terrain;
    }
};

/// Heights of cell columns from a function, over a rectangle.
class FunctionHeightMap final : public HeightMap {
public:
    FunctionHeightMap(int64_t originX, int64_t originZ, int64_t width, int64_t depth,
                      std::function<uint16_t(int64_t, int64_t)> height)
        : HeightMap(originX, originZ, width, depth), height_(std::move(height)) {}
    uint16_t GetHeight(int64_t x, int64_t z) const override { return height_(x, z); }

private:
    std::function<uint16_t(int64_t, int64_t)> height_;
};

/// Biome indexes of cell columns from a function.
class FunctionBiomeMap final : public BiomeMap {
public:
    explicit FunctionBiomeMap(std::function<uint16_t(int64_t, int64_t)> biome) : biome_(std::move(biome)) {}
    const uint16_t& GetBiome(int64_t x, int64_t z) const override {
        thread_local uint16_t value;
        value = biome_(x, z);
        return value;
    }
    const BiomeIdentifier* GetBiomeA(const PlanetTerrain&, int64_t, int64_t) const override { return nullptr; }
    const BiomeBase_t* GetBiomeB(const PlanetTerrain&, int64_t, int64_t) const override { return nullptr; }

private:
    std::function<uint16_t(int64_t, int64_t)> biome_;
};

/// One big chunk at origin (0, 0) whose height and biome arrays come from functions of the cell
/// column (x, z from the big chunk's first cell; heights also for the border, -1 and 1024).
class HandMadeBigChunk final : public PlanetBigChunkHost {
public:
    using ColumnFunction_t = std::function<uint16_t(int64_t, int64_t)>;
    HandMadeBigChunk(Terrain& terrain, ColumnFunction_t height, ColumnFunction_t biome)
        : height_(std::move(height)), biome_(std::move(biome)), chunks_(terrain, *this), record(MakeRecord()) {}

    int64_t GetPlanetSizeCells() const override { return SectionContentPlanet::kSize; }
    void ComputeGeneratedData(const Terrain::ChunkKey_t&, GeneratedData& data) override {
        for (int64_t x = 0; x < int64_t(GeneratedData::kSide); ++x)
            for (int64_t z = 0; z < int64_t(GeneratedData::kSide); ++z)
                data.biome[size_t(x) * GeneratedData::kSide + size_t(z)] = biome_(x, z);
        for (int64_t x = -1; x <= int64_t(GeneratedData::kSide); ++x)
            for (int64_t z = -1; z <= int64_t(GeneratedData::kSide); ++z)
                data.height[size_t((x + 1) * int64_t(GeneratedData::kHeightSide) + z + 1)] = height_(x, z);
    }

private:
    BigPlanetChunk_t& MakeRecord() {
        container.key = {0, 0};
        container.bigChunk = std::make_unique<BigPlanetChunk_t>(Terrain::ChunkKey_t{0, 0}, chunks_);
        return static_cast<BigPlanetChunk_t&>(*container.bigChunk);
    }
    ColumnFunction_t height_, biome_;
    PlanetBigChunks chunks_;

public:
    /// The big chunk's container, for a section's `bigChunk`, and its planet record.
    Terrain::BigChunkContainer_t container;
    BigPlanetChunk_t& record;
};
