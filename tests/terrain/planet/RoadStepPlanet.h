#pragma once
// A planet for the tests of the road and scatter steps: a real planet terrain of size 16384 over
// two hand-made biomes (0 dry land carrying the objects a test lists, 1 sea), whose 3 x 3 block
// of big chunks around a centre reads heights and biomes from functions of the absolute cell,
// and a placement host whose objects are plain boxes of a given size per id.
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/Host.h"
#include "core/JobManager.h"
#include "core/SharedPointer.h"
#include "terrain/BigChunk.h"
#include "terrain/planet/BigChunkPlacementHost.h"
#include "terrain/planet/BigChunkSideFiles.h"
#include "terrain/planet/HeightMaps.h"
#include "terrain/planet/PlanetTerrain.h"
#include "tests/support/TempFolder.h"

/// Objects as boxes: each id has a type code and, when it can be placed, a size; a placed box
/// sits at the attempt's position and collides with everything.
struct BoxPlacementHost final : BigChunkPlacementHost {
    struct Object_t {
        uint32_t type = 2;
        VECTOR3<int64_t> size{0, 0, 0};
        std::optional<PoIRoads_t> roads;
        bool throws = false;
    };
    std::map<uint64_t, Object_t> objects;
    /// What GetLandscapeMaps gives a record of each id.
    std::map<uint64_t, LandscapeMaps_t> landscapes;
    int tries = 0;

    std::optional<uint32_t> GetTypeID(QueueThreadMemory_t&, uint64_t id) override {
        const auto found = objects.find(id);
        return found == objects.end() ? std::nullopt : std::optional<uint32_t>(found->second.type);
    }
    std::optional<PoIRoads_t> GetPoIRoads(QueueThreadMemory_t&, uint64_t id) override {
        const auto found = objects.find(id);
        return found == objects.end() ? std::nullopt : found->second.roads;
    }
    std::vector<Box_t> GetAccessPoint(QueueThreadMemory_t&, uint64_t, const HeightMap&, const VECTOR3<int64_t>&,
                                      uint32_t) override {
        return {};
    }
    bool TryGenerate(QueueThreadMemory_t&, uint64_t id, const Attempt_t& attempt,
                     std::vector<TerrainObjectGenerateInfo>& out) override {
        ++tries;
        const Object_t& object = objects.at(id);
        if (object.throws)
            throw std::invalid_argument("Vector was empty.");
        TerrainObjectGenerateInfo& record = out.emplace_back();
        record.objectId = id;
        record.instanceWord = attempt.seed;
        record.position = attempt.position;
        record.size = object.size;
        return true;
    }
    std::vector<Box_t> GetAABBs(QueueThreadMemory_t&, const TerrainObjectGenerateInfo& placed) override {
        return {Box_t{placed.position, placed.size, 1, ~uint64_t(0)}};
    }
    std::vector<Box_t> GetNoSpawnAABBs(QueueThreadMemory_t&, uint64_t, const TerrainObjectGenerateInfo&) override {
        return {};
    }
    uint64_t PackRoadSeed(double x, double z, float angle) override {
        return uint64_t(int64_t(x * 256)) << 40 ^ uint64_t(int64_t(z * 256)) << 16 ^ uint64_t(int64_t(angle * 1000));
    }
    LandscapeMaps_t GetLandscapeMaps(QueueThreadMemory_t&, const TerrainObjectGenerateInfo& placed,
                                     const HeightMap&) override {
        const auto found = landscapes.find(placed.objectId);
        return found == landscapes.end() ? LandscapeMaps_t{} : found->second;
    }
};

/// Big-chunk data of the planet from functions of the absolute cell: unless a test sets them,
/// ground at 600 and biome 0 everywhere.
class ColumnFunctionGround final : public PlanetBigChunkHost {
public:
    using Column_t = std::function<uint16_t(int64_t, int64_t)>;
    static constexpr uint16_t kHeight = 600, kBiome = 0;
    Column_t height, biome;

    explicit ColumnFunctionGround(int64_t sizeCells) : size_(sizeCells) {}
    int64_t GetPlanetSizeCells() const override { return size_; }
    void ComputeGeneratedData(const Terrain::ChunkKey_t& origin, GeneratedData& data) override {
        // The constant ground is filled, not asked for cell by cell: a call per cell of the 2 M
        // cells of every big chunk is most of what the step tests would spend.
        const int64_t x0 = origin.x * 2, z0 = origin.y * 2;
        if (!biome)
            data.biome.fill(kBiome);
        else
            for (int64_t x = 0; x < int64_t(GeneratedData::kSide); ++x)
                for (int64_t z = 0; z < int64_t(GeneratedData::kSide); ++z)
                    data.biome[size_t(x) * GeneratedData::kSide + size_t(z)] = biome(x0 + x, z0 + z);
        if (!height)
            data.height.fill(kHeight);
        else
            for (int64_t x = -1; x <= int64_t(GeneratedData::kSide); ++x)
                for (int64_t z = -1; z <= int64_t(GeneratedData::kSide); ++z)
                    data.height[size_t((x + 1) * int64_t(GeneratedData::kHeightSide) + z + 1)] = height(x0 + x, z0 + z);
    }

private:
    int64_t size_;
};

struct RoadStepPlanet {
    static constexpr uint32_t kSize = 16384;
    /// Biome 0 land (its objects set by the tests), 1 sea.
    std::array<Biome_t, 2> biomes;
    PlanetTypeDefinition definition;
    TempFolder folder{"tessaroth-road-step-planet-"};
    SharedPointer<PlanetTerrain> terrain;
    ColumnFunctionGround ground{kSize};
    BoxPlacementHost placements;
    ScopedHost<BigChunkPlacementHost> installed{placements};
    QueueThreadMemory_t memory;
    Terrain::ChunkKey_t centre{2048, 2048};
    /// The big-chunk records of the containers, reading `ground`.
    std::unique_ptr<PlanetBigChunks> chunks;
    /// The 5 x 5 big chunks around the centre, x outer; `Around` picks the 3 x 3.
    std::vector<std::unique_ptr<Terrain::BigChunkContainer_t>> containers;

    RoadStepPlanet() {
        biomes[1].LiquidBlock = 7;
        for (Biome_t& biome : biomes) {
            PlanetTypeBiome entry;
            entry.Biome = &biome;
            definition.Generation.Biomes.push_back(entry);
        }
        definition.Generation.SelectableBiomeCount = 2;
        definition.Generation.GeneratorVersion = 1;
    }
    PlanetTerrain& Planet() {
        if (!terrain) {
            PlanetTerrainParams_t params;
            params.seeds = {5, 6, 7, 8};
            params.terrainSize = kSize;
            params.temperature = 300;
            params.folder = folder.Path("") + "/";
            params.location = {{0, 0, 0}, 1};
            params.index = 1;
            params.type = &definition;
            params.minLevel = 1;
            params.maxLevel = 5;
            terrain = SharedPointer<PlanetTerrain>(PlanetTerrain::Create(params));
            chunks = std::make_unique<PlanetBigChunks>(*terrain, ground);
            for (int64_t ix = 0; ix < 5; ++ix)
                for (int64_t iz = 0; iz < 5; ++iz) {
                    auto container = std::make_unique<Terrain::BigChunkContainer_t>();
                    container->key = terrain->WrapBigChunkKey({centre.x + 512 * (ix - 2), centre.y + 512 * (iz - 2)});
                    auto big = std::make_unique<BigPlanetChunk_t>(container->key, *chunks);
                    big->RaiseStep(kStagePoIs);
                    container->bigChunk = std::move(big);
                    containers.push_back(std::move(container));
                }
        }
        return *terrain;
    }
    /// The big chunk at block offset (dx, dz), -2 ... 2.
    BigPlanetChunk_t& Big(int64_t dx = 0, int64_t dz = 0) {
        Planet();
        return *PlanetBigChunks::Get(containers[size_t((dx + 2) * 5 + dz + 2)].get());
    }
    std::array<Terrain::BigChunkContainer_t*, 9> Around() {
        Planet();
        std::array<Terrain::BigChunkContainer_t*, 9> around{};
        for (int64_t dz = 0; dz < 3; ++dz)
            for (int64_t dx = 0; dx < 3; ++dx)
                around[size_t(dz * 3 + dx)] = containers[size_t((dx + 1) * 5 + dz + 1)].get();
        return around;
    }
    /// The cell of the centre big chunk at (x, z) from its first cell, at the ground.
    VECTOR3<int64_t> Cell(int64_t x, int64_t z) const { return {centre.x * 2 + x, 600, centre.y * 2 + z}; }

    void Step2(uint8_t flags = 0x42) {
        const auto around = Around();
        Planet().GenerateBigChunkContainerStep2(around, {}, memory, flags);
    }
    void Step4(uint8_t flags = 0x22) {
        const auto around = Around();
        Planet().GenerateBigChunkContainerStep4(around, memory, flags);
    }
    std::vector<BigChunkPath> Paths() {
        MULTILOCK guard(Planet().GetBigChunkData().AllDataStripes());
        return Planet().GetBigChunkData().pathsByBigChunk[centre];
    }
    std::vector<TerrainObjectGenerateInfo> Objects() {
        MULTILOCK guard(Planet().GetBigChunkData().AllDataStripes());
        return Planet().GetBigChunkData().bigChunkObjects[centre];
    }
    std::string SideFile(const char* suffix) { return Planet().GetBigChunkData().GetSideFilePath(centre, suffix); }
};
