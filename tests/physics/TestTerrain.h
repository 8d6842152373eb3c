#pragma once
// A synthetic terrain for the physics tests and benchmarks: a solid floor of stone below cell
// height 8 (world height 4) and air above, with features laid over it cell by cell before the
// chunks are generated (walls, stairs, ledges, ladders, liquids). Open below like a ship, not
// wrapped.
#include <algorithm>
#include <cstring>
#include <limits>
#include <map>

#include "terrain/Terrain.h"
#include "terrain/TerrainGeneration.h"
#include "tests/terrain/support/TestTerrains.h"

class PhysicsTestTerrain : public Terrain {
public:
    static constexpr uint32_t kStone = TestGround::kStone;
    static constexpr int64_t kFloorCells = TestGround::kFloorCells;
    static constexpr double kFloorTop = TestGround::kFloorTop;

    explicit PhysicsTestTerrain(const std::string& folder = TestGround::kFolder,
                                const SpaceLocationKey& owner = TestGround::kOwner)
        : Terrain(folder, owner, 91, false) {}

    /// Sets one cell (before its chunk is generated).
    void Set(int64_t x, int64_t y, int64_t z, uint32_t value) { features[{x, y, z}] = value; }
    /// Fills the cells min <= cell < max.
    void Fill(Cell_t min, Cell_t max, uint32_t value) {
        for (int64_t x = min.x; x < max.x; ++x)
            for (int64_t y = min.y; y < max.y; ++y)
                for (int64_t z = min.z; z < max.z; ++z)
                    Set(x, y, z, value);
    }
    /// Generates the chunk that holds the cell column now.
    void Load(int64_t x, int64_t z) { GetChunkAtCell(x, z, {.load = true, .requireComplete = true}); }

    uint32_t Generated(int64_t x, int64_t y, int64_t z) const {
        if (auto it = features.find({x, y, z}); it != features.end())
            return it->second;
        return y < kFloorCells ? kStone : 0;
    }

    int32_t GetTerrainType() const override { return 1; }
    std::vector<MovementStep_t> GetExitPoints(const VECTOR3<double>&, const VECTOR3<double>&) const override {
        return {};
    }
    std::vector<MovementStep_t> GetExitPointsAt(const VECTOR3<double>&) const override { return {}; }
    bool IsPlanetFlagB() const override { return false; }
    bool IsPlanetFlagC() const override { return false; }
    bool TestObjectBounds(const VECTOR3<double>&, uint32_t) const override { return false; }
    double GetDistanceToObjectBounds(const QuadVector3_t&, const QuadVector3_t&) const override {
        return std::numeric_limits<double>::infinity();
    }
    void GenerateBigChunkContainerStep(std::span<BigChunkContainer_t* const>, QueueThreadMemory_t&,
                                       std::span<BigChunkContainer_t* const>, uint8_t, uint32_t) override {}
    void LoadBigChunkContainer(BigChunkContainer_t&, QueueThreadMemory_t&, uint8_t) override {}
    float GetGravity() const override { return 10.0f; }
    void BuildChunkContainer(ChunkContainer_t&, std::span<BigChunkContainer_t* const>, QueueThreadMemory_t&,
                             GenerationWorkspace_t&, const ChunkKey_t&, uint32_t) override {}
    int32_t GetNumGenerationSteps() const override { return 0; }
    uint8_t AreNeighbourBigChunksReady(std::span<BigChunkContainer_t* const>) const override { return 0; }
    uint32_t GetPlanetParameter() const override { return 0; }
    void UnloadBigChunk(const ChunkKey_t&) override {}
    std::vector<PhaseGroup_t> GetBigChunkRecordsC(const ChunkContainer_t&) const override { return {}; }
    std::pair<uint8_t, uint8_t> GetLevelRangeBytes(const ChunkContainer_t&, const Cell_t&) const override {
        return {1, 50};
    }

    bool GenerateFullChunk(QueueThreadMemory_t&, GenerationWorkspace_t&, FullChunk_t& buffer, const Cell_t& origin,
                           ChunkContainer_t&, uint64_t, bool) override {
        if (origin.y != 0) {
            std::memset(buffer.cells.data(), 0, buffer.cells.size() * sizeof(uint32_t));
            return false;
        }
        // The floor first, then the features of this chunk's columns: a lookup per cell made
        // each chunk cost seconds under the sanitizers. The cells come out as Generated has them.
        const int64_t x0 = origin.x * 2, z0 = origin.z * 2;
        for (int64_t x = 0; x < 128; ++x)
            for (int64_t y = 0; y < 128; ++y) {
                uint32_t* row = buffer.cells.data() + size_t(x * 16384 + y * 128);
                std::fill(row, row + 128, y < kFloorCells ? kStone : 0u);
            }
        constexpr int64_t lowest = std::numeric_limits<int64_t>::min();
        for (auto it = features.lower_bound({x0, lowest, lowest}), end = features.lower_bound({x0 + 128, lowest, lowest});
             it != end; ++it) {
            const Cell_t& c = it->first;
            if (c.y >= 0 && c.y < 128 && c.z >= z0 && c.z < z0 + 128)
                buffer.cells[size_t((c.x - x0) * 16384 + c.y * 128 + (c.z - z0))] = it->second;
        }
        return true;
    }

    std::map<Cell_t, uint32_t> features;
};
