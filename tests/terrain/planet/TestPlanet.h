#pragma once
// A planet for the big-chunk tests: the flat test terrain wrapped around x, whose big-chunk
// slots go to a PlanetBigChunks record that counts the step bodies it runs, whose cave terrain
// reads that record's cave lists, and whose generated data is a cheap function of the cell
// with a count of computations.
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

#include "terrain/TerrainWithCaves.h"
#include "terrain/planet/BigPlanetChunk.h"
#include "tests/terrain/FlatTerrain.h"

/// PlanetBigChunks whose step bodies record what ran.
class CountingBigChunks final : public PlanetBigChunks {
public:
    using PlanetBigChunks::PlanetBigChunks;
    /// Per step number 0 to 4, then 5 for the final step: how often its body ran.
    std::array<std::atomic<int>, 6> runs{};
    /// The 5 x 5 block the last step 2 was given.
    std::vector<Terrain::ChunkKey_t> lastWide;
    std::mutex wideMutex;

protected:
    void GenerateStep0(Block_t, QueueThreadMemory_t&, uint8_t) override { ++runs[0]; }
    void GenerateStep1(Block_t, QueueThreadMemory_t&, uint8_t) override { ++runs[1]; }
    void GenerateStep2(Block_t, Block_t wide, QueueThreadMemory_t&, uint8_t) override {
        ++runs[2];
        std::lock_guard guard(wideMutex);
        lastWide.clear();
        for (const Container_t* c : wide)
            lastWide.push_back(c->key);
    }
    void GenerateStep3(Block_t, QueueThreadMemory_t&, uint8_t) override { ++runs[3]; }
    void GenerateStep4(Block_t, QueueThreadMemory_t&, uint8_t) override { ++runs[4]; }
    void GenerateBigChunkContainerQuests(Block_t, Block_t, QueueThreadMemory_t&, uint8_t) override { ++runs[5]; }
};

class TestPlanet final : public FlatTerrain, public TerrainWithCaves, public PlanetBigChunkHost {
public:
    /// `sizeCells`: the planet's circumference in cells (a multiple of 1024).
    /// How long each step of a big chunk works before it runs (none: the steps take no time).
    std::chrono::microseconds stepWork{0};

    TestPlanet(int64_t sizeCells, const std::string& folder)
        : Terrain(folder, {{1, 2, 3}, 4}, 77, true), FlatTerrain(true, sizeCells, folder), size(sizeCells),
          bigChunkData(*this, *this) {}

    void GenerateBigChunkContainerStep(std::span<BigChunkContainer_t* const> around, QueueThreadMemory_t& memory,
                                       std::span<BigChunkContainer_t* const> wide, uint8_t flags,
                                       uint32_t step) override {
        // Work of the given length, as a real step would do, so that neighbouring steps overlap.
        for (const auto end = std::chrono::steady_clock::now() + stepWork; std::chrono::steady_clock::now() < end;) {
        }
        if (onStep)
            onStep(around, flags, step);
        bigChunkData.GenerateStep(around, memory, wide, flags, step);
    }
    /// Called with every step the dispatcher is asked for, just before it runs, on its thread and
    /// under the stripes of its block (none: nothing is called).
    std::function<void(std::span<BigChunkContainer_t* const>, uint8_t, uint32_t)> onStep;
    void LoadBigChunkContainer(BigChunkContainer_t& bigChunk, QueueThreadMemory_t& memory, uint8_t flags) override {
        ++bigChunksLoaded;
        bigChunkData.Load(bigChunk, memory, flags);
    }
    int32_t GetNumGenerationSteps() const override { return PlanetBigChunks::kStepCount; }
    uint8_t AreNeighbourBigChunksReady(std::span<BigChunkContainer_t* const> around) const override {
        return PlanetBigChunks::AreNeighboursReady(around);
    }
    void UnloadBigChunk(const ChunkKey_t& key) override {
        ++bigChunksUnloaded;
        bigChunkData.Unload(key);
    }

    /// b - a, x the short way round the planet.
    VECTOR2<int64_t> GetCellDifference2D(const VECTOR2<int64_t>& a, const VECTOR2<int64_t>& b) const override {
        int64_t dx = ((b.x - a.x) % size + size) % size;
        if (dx > size / 2)
            dx -= size;
        return {dx, b.y - a.y};
    }

    int64_t GetPlanetSizeCells() const override { return size; }
    void ComputeGeneratedData(const ChunkKey_t& origin, GeneratedData& data) override {
        ++computations;
        // Two rows are enough for the tests and keep the 169 big chunks of a request cheap.
        for (size_t x = 0; x < 2; ++x)
            for (size_t z = 0; z < GeneratedData::kHeightSide; ++z)
                data.height[x * GeneratedData::kHeightSide + z] = uint16_t(1 + ((origin.x + origin.y + int64_t(x + z)) & 1023));
    }
    TIME GetCacheClock() const override { return clock(); }

    const std::vector<CaveGroup>* FindBigChunkCaves(const ChunkKey_t& key) const override {
        return bigChunkData.FindCaves(key);
    }

    const int64_t size;
    std::atomic<int> computations{0};
    CountingBigChunks bigChunkData;
};
