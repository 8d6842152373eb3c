#pragma once
// A small terrain for tests and benchmarks: flat ground whose every cell is a known function of
// its position, open below (a ship) or solid below (a planet), optionally wrapped around x like a
// planet of a given circumference.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <limits>

#include "terrain/Terrain.h"
#include "terrain/BigChunk.h"
#include "terrain/NpcSpawnRecord.h"
#include "terrain/TerrainGeneration.h"
#include "tests/terrain/support/TestTerrains.h"

class FlatTerrain : public virtual Terrain {
public:
    /// `circumferenceCells` 0: no wrapping. Otherwise x wraps modulo it (a multiple of 1024, so
    /// that chunk and big-chunk keys wrap with it).
    /// `folder`: where the terrain keeps its files, ending with "/".
    /// `location`: the terrain's sector and object index.
    explicit FlatTerrain(bool solidBelowZero, int64_t circumferenceCells = 0,
                         const std::string& folder = kFlatTerrainFolder,
                         SpaceLocationKey location = kFlatTerrainLocation)
        : Terrain(folder, location, 77, solidBelowZero), circumference_(circumferenceCells) {}

    /// The generated value of a (wrapped) cell. Below height 40: solid blocks whose ids vary with
    /// x and z (one kind, many runs); 40 to 43: liquid of level 4; at 44 a transparent block on
    /// every eighth column in both directions (dense bricks); air above.
    static uint32_t Generated(int64_t x, int64_t y, int64_t z) {
        if (y < 40)
            return 0x20000000u | uint32_t(((x ^ z) & 3) + 1);
        if (y < 44)
            return 0x40000000u | (3u << 5) | 2u;
        if (y == 44 && (x & 7) == 0 && (z & 7) == 0)
            return 0x60000005u;
        return 0;
    }

    int32_t GetTerrainType() const override { return 1; }
    std::vector<MovementStep_t> GetExitPoints(const VECTOR3<double>&, const VECTOR3<double>&) const override {
        return {};
    }
    std::vector<MovementStep_t> GetExitPointsAt(const VECTOR3<double>&) const override { return {}; }
    bool IsPlanetFlagB() const override { return circumference_ != 0; }
    bool IsPlanetFlagC() const override { return circumference_ != 0; }
    bool TestObjectBounds(const VECTOR3<double>&, uint32_t) const override { return false; }
    double GetDistanceToObjectBounds(const QuadVector3_t&, const QuadVector3_t&) const override {
        return std::numeric_limits<double>::infinity();
    }
    void GenerateBigChunkContainerStep(std::span<BigChunkContainer_t* const>, QueueThreadMemory_t&,
                                       std::span<BigChunkContainer_t* const>, uint8_t, uint32_t) override {}
    void LoadBigChunkContainer(BigChunkContainer_t&, QueueThreadMemory_t&, uint8_t) override { ++bigChunksLoaded; }
    float GetGravity() const override { return 10.0f; }
    void BuildChunkContainer(ChunkContainer_t&, std::span<BigChunkContainer_t* const>, QueueThreadMemory_t&,
                             GenerationWorkspace_t&, const ChunkKey_t&, uint32_t) override {
        ++chunksBuilt;
    }
    int32_t GetNumGenerationSteps() const override { return 0; }
    uint8_t AreNeighbourBigChunksReady(std::span<BigChunkContainer_t* const>) const override { return 0; }
    uint32_t GetPlanetParameter() const override { return 0; }
    void UnloadBigChunk(const ChunkKey_t&) override { ++bigChunksUnloaded; }
    std::vector<PhaseGroup_t> GetBigChunkRecordsC(const ChunkContainer_t&) const override { return {}; }
    std::vector<BigChunkModelRecord_t> GetBigChunkRecordsB(const ChunkContainer_t&) const override { return modelRecords; }
    std::vector<NpcSpawnRecord_t> GetBigChunkRecordsA(const ChunkContainer_t&) const override { return spawnRecords; }
    std::pair<uint8_t, uint8_t> GetLevelRangeBytes(const ChunkContainer_t&, const Cell_t&) const override {
        return {1, 50};
    }

    Cell_t WrapCell(const Cell_t& cell) const override {
        VECTOR2<int64_t> c = WrapCell2D(cell.x, cell.z);
        return {c.x, cell.y, c.y};
    }
    VECTOR2<int64_t> WrapCell2D(int64_t x, int64_t z) const override {
        return {circumference_ ? Mod(x, circumference_) : x, z};
    }
    ChunkKey_t WrapChunkKey(const ChunkKey_t& key) const override {
        return {circumference_ ? Mod(key.x, circumference_ / 2) : key.x, key.y};
    }
    ChunkKey_t WrapBigChunkKey(const ChunkKey_t& key) const override { return WrapChunkKey(key); }

    bool GenerateFullChunk(QueueThreadMemory_t&, GenerationWorkspace_t&, FullChunk_t& buffer, const Cell_t& origin,
                           ChunkContainer_t&, uint64_t, bool) override {
        if (decorate)
            decorate(buffer);
        if (origin.y != 0) {
            std::memset(buffer.cells.data(), 0, buffer.cells.size() * sizeof(uint32_t));
            return false;
        }
        // Row by row: the rows of one value are filled at once, which under the sanitizers takes
        // a fraction of a call per cell. The cells are those of Generated (or plain ground).
        const int64_t x0 = origin.x * 2, z0 = origin.z * 2;
        for (int64_t x = 0; x < 128; ++x)
            for (int64_t y = 0; y < 128; ++y) {
                uint32_t* row = buffer.cells.data() + size_t(x * 16384 + y * 128);
                if (plain || y >= 40)
                    std::fill(row, row + 128, plain ? (y < kGroundHeight ? kPlainGround : 0u) : Generated(x0 + x, y, z0 + 1));
                if (!plain && (y < 40 || y == 44))
                    for (int64_t z = 0; z < 128; ++z)
                        row[z] = Generated(x0 + x, y, z0 + z);
            }
        return true;
    }

    std::atomic<int> chunksBuilt{0};
    std::atomic<int> bigChunksLoaded{0};
    std::atomic<int> bigChunksUnloaded{0};
    /// The models the big chunks place into every chunk.
    std::vector<BigChunkModelRecord_t> modelRecords;
    /// The NPC spawn records of every chunk.
    std::vector<NpcSpawnRecord_t> spawnRecords;
    /// Cells below this height are ground; its top lies at half of it in world units.
    static constexpr int64_t kGroundHeight = kFlatTerrainGroundHeight;
    /// The one solid block of plain ground.
    static constexpr uint32_t kPlainGround = 0x20000001u;
    /// Plain ground: one kind of solid block below kGroundHeight and air above, in place of the
    /// cells of Generated. Set before the first chunk loads.
    bool plain = false;
    /// Called with every generation buffer before its cells are filled.
    std::function<void(FullChunk_t&)> decorate;

private:
    static int64_t Mod(int64_t v, int64_t m) { return ((v % m) + m) % m; }
    int64_t circumference_;
};

