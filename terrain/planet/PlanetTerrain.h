#pragma once
// The block world of one planet: a terrain whose surface wraps around x (2 x size cells) and ends
// at two poles along z (size cells), generated from the planet's type, size, temperature and seed
// words. It owns its generation state (the noise set and the planet-wide biome grid with its
// tables) and the planet's big-chunk data, which its big-chunk slots forward to.
//
// Made by the planet's terrain creation (MakePlanetTerrainFactory, installed as the
// PlanetTerrainFactoryHost), which then sets its self reference and calls InitializeGeneration
// under the planet's terrain mutex. The generation state is built on its first use (most planets
// are only ever seen from space and never need it): the first thread that asks builds it while
// the others wait, after which it is read-only. The geometry operations and the level range read
// only members fixed at construction; AllowShuttle, FindSpawnBiomePosition and the generation
// state's accessors may run on any thread without a lock.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <span>
#include <unordered_map>
#include <string>
#include <vector>

#include "terrain/TerrainGlobals.h"
#include "terrain/TerrainWithCaves.h"
#include "terrain/TerrainWithExploration.h"
#include "terrain/planet/BigPlanetChunk.h"
#include "terrain/planet/ChunkContainerPlanet.h"
#include "terrain/planet/PlanetNoiseSet.h"
#include "terrain/planet/PlanetTerrainFactory.h"
#include "terrain/planet/PlanetType.h"

class HeightMap;
class BiomeMap;
class Item;
class PlanetTerrain;
struct BigChunkBlockMaps;

/// The planet terrain's big-chunk data: the generation steps run the planet's step bodies
/// (PlanetTerrain::GenerateBigChunkContainerStep0 ... Step4).
class PlanetTerrainBigChunks final : public PlanetBigChunks {
public:
    explicit PlanetTerrainBigChunks(PlanetTerrain& planet);

protected:
    void GenerateStep0(Block_t around, QueueThreadMemory_t& memory, uint8_t flags) override;
    void GenerateStep1(Block_t around, QueueThreadMemory_t& memory, uint8_t flags) override;
    void GenerateStep2(Block_t around, Block_t wide, QueueThreadMemory_t& memory, uint8_t flags) override;
    void GenerateStep3(Block_t around, QueueThreadMemory_t& memory, uint8_t flags) override;
    void GenerateStep4(Block_t around, QueueThreadMemory_t& memory, uint8_t flags) override;
    void GenerateBigChunkContainerQuests(Block_t around, Block_t wide, QueueThreadMemory_t& memory, uint8_t flags) override;

private:
    PlanetTerrain& planet_;
};

class PlanetTerrain final : public TerrainWithCaves, public TerrainWithExploration, public PlanetBigChunkHost {
public:
    using BigPlanetChunk_t = ::BigPlanetChunk_t;
    using ChunkContainerPlanet_t = ::ChunkContainerPlanet_t;

    /// `size`: the circumference in units (a positive multiple of 8192, as Create checks);
    /// `folder`: the terrain's save folder; `type` outlives the terrain. Finds the two
    /// already-generated globals records the saved state holds, or files new empty ones.
    PlanetTerrain(std::vector<uint32_t> seeds, uint32_t size, uint32_t temperature, const std::string& folder,
                  const SpaceLocationKey& location, uint64_t planetIndex, const PlanetType& type, uint16_t minLevel,
                  uint16_t maxLevel);

    /// A planet terrain for `params`, or empty (with an ERROR line naming the planet's folder,
    /// its size and the reason) when the type is unknown, has no selectable biome, or the size is
    /// not a positive multiple of 8192.
    static SharedPointer<Terrain> Create(const PlanetTerrainParams_t& params);

    // --- the terrain's operations, in slot order ---
    bool IsPlanetFlagA() const override { return true; }
    /// Whether the big chunk's ".quests" exists: its final step ran in an earlier run.
    bool IsBigChunkContainerGenerated(const ChunkKey_t& key) const override;
    /// Starts the cache release of the big chunks. The generation state waits for its first use.
    int32_t GetTerrainType() const override { return 0; }
    std::vector<MovementStep_t> GetExitPoints(const VECTOR3<double>&, const VECTOR3<double>&) const override {
        return {};
    }
    std::vector<MovementStep_t> GetExitPointsAt(const VECTOR3<double>&) const override { return {}; }
    bool IsPlanetFlagB() const override { return true; }
    bool IsPlanetFlagC() const override { return true; }
    bool TestObjectBounds(const VECTOR3<double>&, uint32_t) const override { return false; }
    double GetDistanceToObjectBounds(const QuadVector3_t&, const QuadVector3_t&) const override;
    Cell_t WrapCell(const Cell_t& cell) const override;
    /// z < 0: (0, -2047); z >= size: (0, size + 2048); else (x mod 2 x size, z).
    VECTOR2<int64_t> WrapCell2D(int64_t x, int64_t z) const override;
    /// x into [0, size); y and z unchanged.
    VECTOR3<double> WrapPosition(const VECTOR3<double>& position) const override;
    /// b - a with x the short way round.
    VECTOR3<double> GetPositionDifference(const VECTOR3<double>& a, const VECTOR3<double>& b) const override;
    /// b - a (unwrapped inputs) with x brought into -size ... size.
    VECTOR2<int64_t> GetCellDifference2D(const VECTOR2<int64_t>& a, const VECTOR2<int64_t>& b) const override;
    std::pair<uint16_t, uint16_t> GetLevelRange() const override { return {minLevel_, maxLevel_}; }
    /// The chunk's caves and the terrain objects of the copy's phase variant, slice by slice
    /// (GeneratedObjects.h); nothing for a chunk without planet content.
    void SendGeneratedChunkData(PhaseChunkContainer_t& copy, const SharedPointer<Player_t>& player) override;
    void GenerateBigChunkContainerStep(std::span<BigChunkContainer_t* const> around, QueueThreadMemory_t& memory,
                                       std::span<BigChunkContainer_t* const> wide, uint8_t flags, uint32_t step) override;
    void LoadBigChunkContainer(BigChunkContainer_t& bigChunk, QueueThreadMemory_t& memory, uint8_t flags) override;
    float GetGravity() const override { return 10.0f; }
    /// z < 0: (0, -1024); z >= size / 2: (0, size / 2 + 512); else (x mod size, z within
    /// 0 ... size - 64).
    ChunkKey_t WrapChunkKey(const ChunkKey_t& key) const override { return WrapKey(key, 64); }
    /// As WrapChunkKey, z within 0 ... size - 512.
    ChunkKey_t WrapBigChunkKey(const ChunkKey_t& key) const override { return WrapKey(key, 512); }
    /// 0 <= z < size; any x.
    bool IsValidColumn(int64_t x, int64_t z) const override;
    /// AllowShuttle.
    bool CheckOptionFlag() const override { return AllowShuttle(); }
    /// Mode bit 1: a new content for the chunk (PlanetChunkContent::Build). Mode bit 0: the
    /// content's link to the chunk's spawn list and its column data, the layer thicknesses into
    /// `workspace` for the sections generated next on this thread, and the landscapes its objects
    /// stand on, prepared by this thread's copies of their providers (PlanetChunkContent::BuildColumnData).
    void BuildChunkContainer(ChunkContainer_t& chunk, std::span<BigChunkContainer_t* const> around, QueueThreadMemory_t& memory,
                             GenerationWorkspace_t& workspace, const ChunkKey_t& key, uint32_t mode) override;
    int32_t GetNumGenerationSteps() const override { return PlanetBigChunks::kStepCount; }
    uint8_t AreNeighbourBigChunksReady(std::span<BigChunkContainer_t* const> around) const override;
    /// Fills the section at `position` (units) of `chunk` for its phase copy `copyIndex` from the
    /// chunk's content and the column data this thread built last (PlanetSections.cpp): ground
    /// and layers, sea and ice, cover, the row-0 mark, ore veins, plants (also in an empty section
    /// with `plantsWhenEmpty`), cave tunnels and terrain objects. True when it holds anything but
    /// air or its slice has tunnels. The same planet, chunk and copy give the same cells.
    bool GenerateFullChunk(QueueThreadMemory_t& memory, GenerationWorkspace_t& workspace, FullChunk_t& buffer,
                           const Cell_t& position, ChunkContainer_t& chunk, uint64_t copyIndex,
                           bool plantsWhenEmpty) override;
    uint32_t GetPlanetParameter() const override { return 0; }
    void UnloadBigChunk(const ChunkKey_t& key) override;
    /// The phase variants of the chunk's content, in order (none before its content is built).
    std::vector<PhaseGroup_t> GetBigChunkRecordsC(const ChunkContainer_t& chunk) const override;
    /// A copy of the chunk's entry of its big chunk's model list (none before the content links it).
    std::vector<BigChunkModelRecord_t> GetBigChunkRecordsB(const ChunkContainer_t& chunk) const override;
    /// A copy of the chunk's entry of its big chunk's spawn list (none until the content links it).
    std::vector<NpcSpawnRecord_t> GetBigChunkRecordsA(const ChunkContainer_t& chunk) const override;
    /// The low bytes of the planet's level range.
    std::pair<uint8_t, uint8_t> GetLevelRangeBytes(const ChunkContainer_t&, const Cell_t&) const override {
        return {uint8_t(minLevel_), uint8_t(maxLevel_)};
    }

    // --- the planet's own operations ---
    /// False when the big chunk was generated in an earlier run (its ".quests" exists); else
    /// loads or generates the chunk at the big chunk's first cell, and with it the big chunk,
    /// and returns true. The big chunk's loads and steps run on the calling thread (and on the
    /// requests that come to need it meanwhile), not on the generation workers.
    bool PregenerateBigChunk(const ChunkKey_t& key);
    /// The AllowShuttleOnAllPlanets setting, or no biome of the planet allows player spawning.
    bool AllowShuttle() const;
    /// The grid corner (units) of the spawnable biome cell nearest to (x, z) in square rings, or
    /// (NaN, NaN): generator version 0, no spawnable biome, a position that is not finite or
    /// lies beyond the planet.
    VECTOR2<double> FindSpawnBiomePosition(double x, double z) const;
    uint16_t GetGroundHeight() const { return type_.GroundHeight; }
    uint32_t GetSize() const { return size_; }
    /// Kelvin.
    uint32_t GetTemperature() const { return temperature_; }
    const PlanetType& GetPlanetType() const { return type_; }
    /// Builds the generation state on first use, as the accessors below do.
    const PlanetNoiseSet& GetNoiseSet() const { return Generation().noise; }
    /// The type's biomes by index, as terrain objects read them.
    const std::vector<const BiomeBase_t*>& GetBiomeBases() const { return biomeBases_; }
    /// The biome grid: columns 2 x size / 32, rows size / 32 + 2, cell (x, z) at x x rows + z.
    const std::vector<uint16_t>& GetBiomeGrid() const { return Generation().biomeGrid; }
    bool HasNoSpawnBiome() const { return Generation().noSpawnBiome; }
    /// Per grid cell, the offset of its entries in GetCategoryDistances (generator version 1 and
    /// above; empty otherwise).
    const std::vector<uint32_t>& GetCategoryOffsets() const { return Generation().categoryOffsets; }
    /// Per grid cell and category of its biome, the distance to the category's border.
    const std::vector<uint16_t>& GetCategoryDistances() const { return Generation().categoryDistances; }
    /// Whether the generation state was built (by a chunk's generation or one of its accessors).
    bool HasGenerationState() const { return generationBuilt_.load(std::memory_order_acquire); }
    PlanetBigChunks& GetBigChunkData() { return bigChunkData_; }
    /// The seed words the planet was made with.
    const std::vector<uint32_t>& GetSeedWords() const { return seeds_; }

    // --- the big-chunk generation steps, each in its own file (BigChunkStep0.cpp ...) ---
    // The dispatcher (PlanetBigChunks::GenerateStep) runs them for the centre (element 4) of
    // the 3 x 3 block `around` (row-major, rows along z) under the stripes of the block, and
    // raises the big chunk's progress afterwards, also when a step throws.
    using StepBlock_t = PlanetBigChunks::Block_t;
    /// Step 0: the big chunk's caves, once per big-chunk object, and the regions of what it
    /// holds (placed objects, quest sites, caves) filed in the block.
    void GenerateBigChunkContainerStep0(StepBlock_t around, QueueThreadMemory_t& memory, uint8_t flags);
    /// Step 1: the big chunk's points of interest, read from ".poi" or chosen and written there;
    /// the caves crossing their underground parts removed.
    void GenerateBigChunkContainerStep1(StepBlock_t around, QueueThreadMemory_t& memory, uint8_t flags);
    /// Step 2: the paths between the points of interest and their road pieces.
    void GenerateBigChunkContainerStep2(StepBlock_t around, StepBlock_t wide, QueueThreadMemory_t& memory, uint8_t flags);
    /// Step 3: the layouts of the points of interest and their decoration footprints.
    void GenerateBigChunkContainerStep3(StepBlock_t around, QueueThreadMemory_t& memory, uint8_t flags);
    /// Step 4: the biomes' terrain objects over the big chunk and over its landscapes.
    void GenerateBigChunkContainerStep4(StepBlock_t around, QueueThreadMemory_t& memory, uint8_t flags);
    /// The final step (BigChunkFinalStep.cpp): below stage 6 the hubs, quests, records and side
    /// files of the centre; below stage 7 its per-chunk quest content; then stage 7. The quest
    /// tables are reached through the PlanetQuestTables host, the generator through its seam.
    void GenerateBigChunkContainerQuests(StepBlock_t around, StepBlock_t wide, QueueThreadMemory_t& memory, uint8_t flags);
    /// Whether the decoration `item` (a plant or a model) may stand at `position` (cell x,
    /// terrain height + 1, cell z) of the big chunk `container` while it is generated, a model's
    /// footprint then filed there as a region of kind 512: ReservePlantSpace (PlantScatter.h)
    /// with `d` the height or shift draw, `random` the turn and `groundHeight` the water level.
    /// `stacked`: not the first item of its column.
    bool TryPlaceDecoration(const SharedPointer<const Item>& item, bool stacked, const VECTOR3<int64_t>& position, double d,
                            uint64_t random, uint16_t groundHeight, BigChunkContainer_t& container,
                            const HeightMap& heights) const;
    /// Records the footprints of the biome decorations of the big chunk `container` through
    /// TryPlaceDecoration, column by column in a fixed order from generators seeded by each
    /// chunk's origin alone, so that running it again after a restart gives the same footprints.
    /// `heights` covers the big chunk. Nothing for a container without its big-chunk object.
    void ScatterBiomeDecorations(BigChunkContainer_t& container, const HeightMap& heights) const;

    // --- what a section's generation scatters (CaveTunnels.cpp, OreVeins.cpp, PlantScatter.cpp) ---
    /// Walks one cave tunnel from the cell `start` for at most `length` + 1 half-unit steps,
    /// appending a segment for every step under the ground and starting `branches` side tunnels
    /// on the way (each with at most a third of the branches, at most 3). Draws from `engine`
    /// (shared with the side tunnels). The tunnel ends where its box leaves `heights` or comes
    /// within 2 units of a pole. `liquidMark` (-1: none yet) takes the liquid of the biomes where
    /// the tunnel breaks the surface below the ground height; false when two such liquids differ,
    /// here or in a side tunnel. Reads only fixed members; any thread.
    bool GenerateCaveTunnel(const HeightMap& heights, const BiomeMap& biomes, const Cell_t& start, uint64_t length,
                            uint64_t branches, bool downward, std::mt19937& engine, std::vector<CaveSegment>& segments,
                            int32_t& liquidMark) const;

    /// The ore of local cells of a section, as the ore veins roll it.
    using RolledContent_t = TerrainRecords::RolledContent_t;
    /// The ground of a section's column (local x, z) in cells above the section's lowest cell,
    /// or kNoColumnHeight; an empty function gives no value anywhere.
    using ColumnHeightSource_t = TerrainRecords::ColumnHeightSource_t;
    static constexpr int32_t kNoColumnHeight = 2147483647;
    using Terrain::RollChunkContent;
    /// Scatters trunc(`density` x 512) ore veins through the section at `position` (units) of
    /// `bigChunk`: the same boxes for every section of the same x and section index, their ores
    /// picked from the biome at each vein's centre by its depth under the ground and by the
    /// planet's level. About two thirds of a box's cells take the ore: in `cells` (a section's
    /// 128^3 values, may be empty) only ground cells that can hold ore, below the ground; in
    /// `ores` (may be null) every one. Reads only fixed members and the big chunk's data.
    void RollChunkContent(BigPlanetChunk_t& bigChunk, std::span<uint32_t> cells, const Cell_t& position,
                          RolledContent_t* ores, const ColumnHeightSource_t& heightSource, double density) const;
    /// RollChunkContent of the buffer's section into `ores` alone; nothing outside a big chunk.
    void RollSectionContent(const FullChunk_t& buffer, RolledContent_t& ores, const ColumnHeightSource_t& heights,
                            double density) const override;
    /// Scatters the plants of the section's biomes over its 128 x 128 columns (in an interleaved
    /// order, up to four a column) through PlacePlantInChunk; the draws start from the chunk key
    /// `key` (units) alone, so a section always gets the same plants. A plant keeps to its
    /// biome's columns. Nothing without the section's big chunk (`section.bigChunk`) or outside it.
    void ScatterPlants(FullChunk_t& section, const ChunkKey_t& key) const;

    // --- what the big chunks read of the planet ---
    int64_t GetPlanetSizeCells() const override { return int64_t(size_); }
    void ComputeGeneratedData(const ChunkKey_t& origin, GeneratedData& data) override;
    TIME GetCacheClock() const override { return clock(); }
    /// When set, ComputeGeneratedData hands its work here: `compute` fills `data` as the planet
    /// would. A program that builds the same planet many times (the tests) keeps the results
    /// and copies them instead of computing the same heights again. Set before the first big
    /// chunk is loaded.
    std::function<void(const ChunkKey_t& origin, GeneratedData& data, const std::function<void(GeneratedData&)>& compute)>
        generatedDataSource;

    const SharedPointer<GlobalsAlreadyGeneratedPoIs> alreadyGeneratedPoIs;
    const SharedPointer<GlobalsAlreadyGeneratedQuests> alreadyGeneratedQuests;

protected:
    const std::vector<CaveGroup>* FindBigChunkCaves(const ChunkKey_t& key) const override {
        return bigChunkData_.FindCaves(key);
    }

private:
    ChunkKey_t WrapKey(const ChunkKey_t& key, int64_t last) const;
    void ComputeOwnGeneratedData(const ChunkKey_t& origin, GeneratedData& data);
    /// Removes the caves of the block `around` that cross the underground part of one of `pois`
    /// (BigChunkStep1.cpp).
    void ClearCavesUnderPoIs(StepBlock_t around, QueueThreadMemory_t& memory, const BigChunkBlockMaps& maps,
                             const std::vector<BigChunkPoI>& pois);
    /// Finds the record of `type`, or files a new one.
    template <class Record>
    SharedPointer<Record> FindOrAddGlobal(uint32_t type);
    /// What generation reads of the planet beyond its parameters; made once, then read-only.
    /// Not movable: the noise objects point into the noise set.
    struct GenerationState_t {
        PlanetNoiseSet noise;
        /// The planet-wide biome grid: columns 2 x size / 32, rows size / 32 + 2.
        std::vector<uint16_t> biomeGrid;
        std::vector<uint16_t> categoryDistances;
        std::vector<uint32_t> categoryOffsets;
        bool noSpawnBiome = true;
    };
    /// The generation state, built by the first caller (others wait for it): the noise set, then
    /// the biome grid from the planet's seeds, size, temperature and type, its category tables
    /// and the spawn flag.
    const GenerationState_t& Generation() const;
    void BuildGenerationState() const;

    const uint32_t size_;
    const std::vector<uint32_t> seeds_;
    const uint16_t minLevel_, maxLevel_;
    const PlanetType& type_;
    /// The type's biomes by index, as terrain objects read them.
    const std::vector<const BiomeBase_t*> biomeBases_;
    const uint32_t temperature_;
    // Written once, under generationOnce_; read-only after it.
    mutable std::once_flag generationOnce_;
    mutable std::unique_ptr<GenerationState_t> generation_;
    mutable std::atomic<bool> generationBuilt_{false};
    PlanetTerrainBigChunks bigChunkData_;
};
