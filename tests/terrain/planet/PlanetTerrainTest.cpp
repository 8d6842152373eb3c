/*
 * Exercises PlanetTerrain and its biome grid from a planet's creation to the unloading and
 * reloading of a chunk. Planets are made from a small set of three biomes and write to a temporary
 * folder, so a second planet on the same folder, or a hand-written side file, plays the part of an
 * earlier run. Tick events and jobs are mostly caught by hooks on the planet, which lets a test
 * count them or run them itself. Where a chunk has to load, the big chunks around it are first
 * filed as already generated, since computing them is the costly part.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/UniverseQuad.h"
#include "core/JobManager.h"
#include "core/Settings.h"
#include "core/TickEvent.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainRecords.h"
#include "terrain/TerrainSection.h"
#include "terrain/planet/BigChunkSideFiles.h"
#include "terrain/planet/GenerateAhead.h"
#include "terrain/planet/GeneratedDungeon.h"
#include "terrain/planet/PlanetBiomeGrid.h"
#include "terrain/planet/PlanetTerrain.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TerrainStandIns.h"

namespace {

using Key = Terrain::ChunkKey_t;

/// Three biomes: "warm" (250 K to 400 K, weight 3) and "cold" (0 K to 249 K) to pick from by
/// latitude, and "ice" at the poles; `spawnable` says which of them allow player spawning.
struct PlanetFixture {
    // The entries of definition point at these three members and Params hands out the address of
    // definition. A copied or moved fixture would still point into the old one, so build it in
    // place and declare it before the planets that use it.
    Biome_t warm, cold, ice;
    PlanetTypeDefinition definition;

    PlanetFixture(uint32_t version, std::array<bool, 3> spawnable = {true, true, true}) {
        warm.MinTemperature = 250;
        warm.MaxTemperature = 400;
        cold.MinTemperature = 0;
        cold.MaxTemperature = 249;
        ice.MinTemperature = 0;
        ice.MaxTemperature = 1000;
        Biome_t* biomes[3] = {&warm, &cold, &ice};
        for (size_t i = 0; i < 3; ++i) {
            biomes[i]->AllowPlayerSpawning = spawnable[i];
            PlanetTypeBiome entry;
            entry.Biome = biomes[i];
            entry.Weight = i == 0 ? 3 : 1;
            definition.Generation.Biomes.push_back(entry);
        }
        // Just the first two entries, warm and cold, can be picked by latitude; ice is reached
        // through its index 2 in the pole list.
        definition.Generation.SelectableBiomeCount = 2;
        definition.Generation.PoleBiomes = {2};
        definition.Generation.GeneratorVersion = version;
    }
    const PlanetType& Type() const { return definition.Generation; }
    PlanetTerrainParams_t Params(const std::string& folder, uint32_t size = 16384, uint32_t temperature = 230) const {
        PlanetTerrainParams_t params;
        params.seeds = {11, 22, 33, 44};
        params.terrainSize = size;
        params.temperature = temperature;
        params.folder = folder;
        params.location = {{1, 2, 3}, 4};
        params.index = 4;
        params.type = &definition;
        // Both levels need more than one byte, so the byte form of the range is seen to keep the
        // low bytes: 0x105 gives 0x05 and 0x20A gives 0x0A.
        params.minLevel = 0x105;
        params.maxLevel = 0x20A;
        return params;
    }
};

/// The planet with its self reference, its tick events counted instead of scheduled.
SharedPointer<PlanetTerrain> MakePlanet(const PlanetTerrainParams_t& params, int* filedEvents = nullptr) {
    // Create returns an empty pointer for parameters it refuses, and that is passed on for the
    // caller to assert on. The hook goes in after Create, so events filed during construction are
    // not counted. It keeps the raw filedEvents pointer, so the counter has to outlive the planet.
    SharedPointer<Terrain> terrain = PlanetTerrain::Create(params);
    SharedPointer<PlanetTerrain> planet{terrain};
    if (planet) {
        planet->SetSelf(terrain);
        planet->fileTickEvent = [filedEvents](const SharedPointer<TickEvent>&, TIME) {
            if (filedEvents)
                ++*filedEvents;
        };
    }
    return planet;
}

TEST(PlanetTerrain, GeometryAtTheSeamAndThePoles) {
    TempFolder folder;
    const PlanetFixture fixture(1);
    const SharedPointer<PlanetTerrain> planet = MakePlanet(fixture.Params(folder.Path("")));
    ASSERT_TRUE(planet);
    const PlanetTerrain& p = *planet;
    struct Cell2 {
        int64_t x, z;
        VECTOR2<int64_t> want;
    };
    // A size of 16384 means 2 * 16384 = 32768 columns around the planet, so x = -1 becomes 32767.
    // Rows do not wrap: a cell beyond a pole loses its x and lands on one fixed row there, 16384 +
    // 2048 = 18432 in the south.
    for (const Cell2& c : std::initializer_list<Cell2>{{-1, 5, {32767, 5}},
                                                       {32768, 5, {0, 5}},
                                                       {7, -1, {0, -2047}},
                                                       {7, 16384, {0, 18432}},
                                                       {7, 16383, {7, 16383}}})
        EXPECT_EQ(p.WrapCell2D(c.x, c.z), c.want) << c.x << "," << c.z;
    EXPECT_EQ(p.WrapCell({-1, 4000, 3}), (Terrain::Cell_t{32767, 4000, 3}));
    struct KeyCase {
        Key in, chunk, bigChunk;
    };
    // Keys count in steps of two cells, so x wraps at 16384 and the south pole lies at 8192. A
    // chunk is 64 wide in these units: -64 becomes 16384 - 64 = 16320. Beyond the south pole the
    // result is 8192 + 512 = 8704 with x = 0.
    for (const KeyCase& c : std::initializer_list<KeyCase>{{{0, -64}, {0, -1024}, {0, -1024}},
                                                           {{512, 8192}, {0, 8704}, {0, 8704}},
                                                           {{-64, 64}, {16320, 64}, {16320, 64}},
                                                           {{16384, 512}, {0, 512}, {0, 512}}})
        EXPECT_TRUE(p.WrapChunkKey(c.in) == c.chunk && p.WrapBigChunkKey(c.in) == c.bigChunk) << c.in.x << "," << c.in.y;
    struct PositionCase {
        double x, want;
    };
    // Positions share the 16384 circumference; 40000 lies more than two turns out, so one
    // subtraction is not enough: 40000 - 2 * 16384 = 7232.
    for (const PositionCase& c : std::initializer_list<PositionCase>{{-0.5, 16383.5}, {16384, 0}, {40000, 7232}, {5, 5}})
        EXPECT_EQ(p.WrapPosition({c.x, 1, 2}), (VECTOR3<double>{c.want, 1, 2})) << c.x;
    // The difference runs from the first argument to the second by the short way: 16300 - 100 =
    // 16200 is more than half of 16384, so 16384 is taken off and -184 remains. Swapping the
    // arguments flips the sign.
    EXPECT_EQ(p.GetPositionDifference({100, 0, 0}, {16300, 3, 4}), (VECTOR3<double>{-184, 3, 4}));
    EXPECT_EQ(p.GetPositionDifference({16300, 0, 0}, {100, 0, 0}).x, 184);
    EXPECT_EQ(p.GetCellDifference2D({0, 0}, {32767, 9}), (VECTOR2<int64_t>{-1, 9}));
    EXPECT_EQ(p.GetCellDifference2D({32767, 0}, {0, 0}), (VECTOR2<int64_t>{1, 0}));
    EXPECT_FALSE(p.IsValidCell({5, 4096, 5}));
    EXPECT_FALSE(p.IsValidCell({5, -1, 5}));
    // Any x is valid because it wraps; the height must lie in 0 to 4095 and the row in 0 to 16383.
    EXPECT_TRUE(p.IsValidCell({-5, 4095, 0}));
    EXPECT_FALSE(p.IsValidColumn(0, 16384));
    EXPECT_FALSE(p.IsValidColumn(0, -1));
    EXPECT_TRUE(p.IsValidColumn(-123456, 0));

    // Another size: the seam and the south pole move with it.
    TempFolder other;
    // 24576 is 3 * 8192 and no power of two, so wrapping with a bit mask would pass the cases
    // above and fail here. The seam is now at 49152 cells, or 24576 in key units.
    const SharedPointer<PlanetTerrain> wide = MakePlanet(fixture.Params(other.Path(""), 24576));
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->WrapCell2D(-1, 24575), (VECTOR2<int64_t>{49151, 24575}));
    EXPECT_EQ(wide->WrapCell2D(0, 24576), (VECTOR2<int64_t>{0, 26624}));
    EXPECT_EQ(wide->WrapBigChunkKey({-512, 12288}), (Key{0, 12800}));
    EXPECT_EQ(wide->WrapBigChunkKey({-512, 0}), (Key{24064, 0}));
    EXPECT_EQ(wide->GetCellDifference2D({0, 0}, {49151, 0}).x, -1);
}

TEST(PlanetTerrain, SlotAnswersAndRefusedPlanets) {
    TempFolder folder;
    const PlanetFixture fixture(1);
    const SharedPointer<PlanetTerrain> planet = MakePlanet(fixture.Params(folder.Path("")));
    ASSERT_TRUE(planet);
    Terrain& t = *planet;
    EXPECT_TRUE(t.IsPlanetFlagA());
    EXPECT_TRUE(t.IsPlanetFlagB());
    EXPECT_TRUE(t.IsPlanetFlagC());
    EXPECT_EQ(t.GetTerrainType(), 0);
    EXPECT_TRUE(t.GetExitPoints({}, {}).empty());
    EXPECT_TRUE(t.GetExitPointsAt({}).empty());
    EXPECT_FALSE(t.TestObjectBounds({0, 0, 0}, 0));
    EXPECT_EQ(t.GetDistanceToObjectBounds(QuadVector3_t{}, QuadVector3_t{}), std::numeric_limits<double>::infinity());
    EXPECT_EQ(t.GetGravity(), 10.0f);
    EXPECT_EQ(t.GetNumGenerationSteps(), 5);
    EXPECT_EQ(t.GetPlanetParameter(), 0u);
    EXPECT_TRUE(t.GetSpawnPoints().empty());
    EXPECT_EQ(t.GetLevelRange(), (std::pair<uint16_t, uint16_t>{0x105, 0x20A}));
    SharedMutex stripe;
    Terrain::ChunkContainer_t chunk(stripe, stripe);
    EXPECT_EQ(t.GetLevelRangeBytes(chunk, {0, 0, 0}), (std::pair<uint8_t, uint8_t>{0x05, 0x0A}));
    EXPECT_TRUE(t.GetBigChunkRecordsC(chunk).empty());
    EXPECT_EQ(planet->GetPlanetSizeCells(), 16384);
    EXPECT_EQ(planet->GetGroundHeight(), fixture.Type().GroundHeight);

    PlanetFixture noSelectable(1);
    // Each refusal is tried with one parameter spoiled and the rest usable, so an empty pointer
    // can be put down to that parameter alone.
    noSelectable.definition.Generation.SelectableBiomeCount = 0;
    EXPECT_FALSE(PlanetTerrain::Create(noSelectable.Params(folder.Path(""))));
    EXPECT_FALSE(PlanetTerrain::Create(fixture.Params(folder.Path(""), 10000)));
    EXPECT_FALSE(PlanetTerrain::Create(fixture.Params(folder.Path(""), 0)));
    PlanetTerrainParams_t unknown = fixture.Params(folder.Path(""));
    unknown.type = nullptr;
    EXPECT_FALSE(PlanetTerrain::Create(unknown));
}

TEST(PlanetTerrain, AlreadyGeneratedRecordsAreKeptOrMade) {
    GeneratedPoIGlobalsFactory poiGlobals;
    ScopedHost<GeneratedPoIGlobalsHost> poiGlobalsHost{poiGlobals};
    TempFolder folder;
    const PlanetFixture fixture(1);
    int jobs = 0;
    {
        const SharedPointer<PlanetTerrain> first = MakePlanet(fixture.Params(folder.Path("")));
        ASSERT_TRUE(first);
        // The hook takes the place of the job queue: a job is counted and dropped, so nothing is
        // applied to players while the test runs.
        first->addJob = [&](const SharedPointer<QueueJob>&) { ++jobs; };
        ASSERT_TRUE(first->alreadyGeneratedQuests && first->alreadyGeneratedPoIs);
        EXPECT_TRUE(first->alreadyGeneratedQuests->quests.empty());
        EXPECT_EQ(first->FindGlobal(Terrain::Globals::kTypeGeneratedQuests), first->alreadyGeneratedQuests);
        EXPECT_EQ(first->FindGlobal(Terrain::Globals::kTypeGeneratedPoIs), first->alreadyGeneratedPoIs);
        first->alreadyGeneratedQuests->quests[7] = 8;

        // A new village asks to be applied to the players; replacing it does not.
        auto village = SharedPointer<Terrain::Globals>(new GeneratedVillage::Globals(5));
        first->AddGlobal(village);
        EXPECT_EQ(jobs, 1);
        first->AddGlobal(SharedPointer<Terrain::Globals>(new GeneratedVillage::Globals(5)));
        EXPECT_EQ(jobs, 1);
        // WriteGlobalsFile is called with globalsLock held. The guard is the last local of this
        // block and is therefore released before the planet that owns the lock goes away; the
        // planet below then starts from the written file alone.
        LOCK guard(first->globalsLock);
        ASSERT_TRUE(first->WriteGlobalsFile());
    }
    const SharedPointer<PlanetTerrain> again = MakePlanet(fixture.Params(folder.Path("")));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->alreadyGeneratedQuests->quests, (std::map<uint64_t, uint64_t>{{7, 8}})) << "the saved record is kept";
    EXPECT_EQ(again->FindGlobal(Terrain::Globals::kTypeGeneratedQuests), again->alreadyGeneratedQuests);
    EXPECT_EQ(jobs, 1) << "constructing files its records without applying them";
}

/// Files the 13 x 13 big chunks a request for the chunk `around` loads as generated earlier in
/// this run, so that loading the chunk runs none of their steps.
void MarkBigChunksGenerated(PlanetTerrain& planet, const Key& around) {
    // The big chunks are filed under their origins: a chunk inside one counts from its origin.
    const Key home = planet.GetBigChunkKey(around);
    // Six big chunks on each side and the one in the middle make 13; their keys lie 512 apart. The
    // map is filled without taking bigChunksMutex, so call this while no other thread works on the
    // planet.
    for (int64_t dz = -6; dz <= 6; ++dz)
        for (int64_t dx = -6; dx <= 6; ++dx) {
            const Key key = planet.WrapBigChunkKey({home.x + 512 * dx, home.y + 512 * dz});
            SharedPointer<Terrain::BigChunkContainer_t>& record = planet.bigChunks[key];
            // A record already there is kept, along with whatever it has computed. Within one call
            // a key can also come up twice, because keys beyond a pole fall together: from a home
            // at z = 1536, dz = -4 gives -512, which is past the north pole for every dx.
            if (record)
                continue;
            record = SharedPointer<Terrain::BigChunkContainer_t>(new Terrain::BigChunkContainer_t);
            record->key = key;
            record->bigChunk = std::make_unique<BigPlanetChunk_t>(key, planet.GetBigChunkData());
            // Raising the step to this stage is what makes the record count as done, so a chunk
            // load does not run the big chunk's steps for it.
            PlanetBigChunks::Get(record.get())->RaiseStep(kStageQuestsRead);
        }
}

TEST(PlanetTerrain, BigChunkFilesAndPregeneration) {
    TempFolder folder;
    const PlanetFixture fixture(1);
    const SharedPointer<PlanetTerrain> planet = MakePlanet(fixture.Params(folder.Path("")));
    ASSERT_TRUE(planet);
    // The name holds the key divided by the big chunk's 512: -1024 / 512 = -2 and 3584 / 512 = 7.
    EXPECT_EQ(TerrainRecords::GetBigChunkFileName({0, -1024}), "x_0_z_-2.bigchunk");
    EXPECT_EQ(TerrainRecords::GetBigChunkFileName({3584, 512}), "x_7_z_1.bigchunk");
    const Key key{3584, 512};
    EXPECT_FALSE(planet->IsBigChunkContainerGenerated(key));
    // The presence of a readable quests file decides whether a big chunk counts as generated;
    // empty lists are enough, since the header is still written.
    ASSERT_TRUE(BigChunkSideFiles::WriteQuests({}, {}, {}, folder.Path("x_7_z_1.bigchunk.quests")));
    EXPECT_TRUE(planet->IsBigChunkContainerGenerated(key));
    EXPECT_FALSE(planet->PregenerateBigChunk(key)) << "generated in an earlier run: nothing to start";
    EXPECT_TRUE(planet->chunks.empty());
    // The temporary stream is destroyed at the end of the statement, which closes the file, so the
    // single byte is on disk before the next check reads it.
    std::ofstream(folder.Path("x_6_z_1.bigchunk.quests")).put('\0');
    EXPECT_FALSE(planet->IsBigChunkContainerGenerated({3072, 512})) << "a file shorter than its header is absent";

    // Without ".quests" the chunk at the big chunk's first cell is loaded, and with it the big
    // chunk's steps run. The 13 x 13 big chunks of the request were generated earlier in this
    // run, so none computes its height and biome arrays again.
    const Key fresh{1024, 1536};
    MarkBigChunksGenerated(*planet, fresh);
    ASSERT_TRUE(planet->PregenerateBigChunk(fresh));
    const Terrain::ChunkContainer_t* chunk = planet->GetChunk(fresh, {});
    ASSERT_NE(chunk, nullptr) << "the chunk at the first cell is in the chunk map";
    LOCK guard(planet->bigChunksMutex);
    const auto big = planet->bigChunks.find(fresh);
    ASSERT_NE(big, planet->bigChunks.end());
    EXPECT_FLOAT_EQ(big->second->generationProgress.load(), 1.0f) << "every step of the big chunk ran";
}

// Every 256th NPC tick, with "GenerateWorldAhead" on, a job starts the first big chunk not
// generated yet in ring order around the big chunk of a watched chunk: the ring's first
// candidate (west and north of it) was generated in an earlier run, so the next one (west and
// south) loads. Another tick number, or chunks nobody watches, start nothing: the one worker
// runs jobs in order, so a job of theirs would have loaded its own candidate first.
TEST(PlanetTerrain, TheNpcTickGeneratesTheFirstMissingBigChunkAhead) {
    TempFolder folder;
    const PlanetFixture fixture(1);
    const SharedPointer<PlanetTerrain> planet = MakePlanet(fixture.Params(folder.Path("")));
    ASSERT_TRUE(planet);
    const FirstPassOptions options = ServerSettings::Options();
    const ServerConfig before = ServerSettings::Config();
    ServerConfig config = before;
    config.generateWorldAhead = true;
    ServerSettings::Store(options, config);
    // The settings are shared by the whole process. A destructor puts them back even when an
    // ASSERT leaves the test early; the two references stay valid because the saved copies are
    // declared first and so destroyed later.
    struct Restore {
        const FirstPassOptions& options;
        const ServerConfig& config;
        ~Restore() { ServerSettings::Store(options, config); }
    } restore{options, before};

    auto snapshotOf = [&](const Key& chunk, bool viewed) {
        NpcTickSnapshot_t snapshot;
        snapshot.terrain = planet.get();
        snapshot.chunks[{chunk, 0}].viewed = viewed;
        return snapshot;
    };
    // The watched chunk is deliberately not at a big chunk's first cell: 1088 and 1664 round down
    // to multiples of 512, giving the home {1024, 1536} the ring is walked around.
    const Key watched{1024 + 64, 1536 + 128};
    const Key home = planet->GetBigChunkKey(watched);
    ASSERT_EQ(home, (Key{1024, 1536}));
    ASSERT_TRUE(BigChunkSideFiles::WriteQuests({}, {}, {}, folder.Path(TerrainRecords::GetBigChunkFileName({512, 1024}) + ".quests")));
    const Key expected{512, 2048};
    // Records in memory do not make a big chunk count as generated for this search, which goes by
    // the quests file. The expected one therefore stays a candidate although it is filed here, and
    // its chunk loads quickly. It has to happen before the worker starts.
    MarkBigChunksGenerated(*planet, expected);

    GenerateAheadPass pass;
    // 257 is no multiple of 256, and 512 is one but its chunk is not viewed. Each call uses a
    // chunk of its own, so a load started by mistake would show at its own first candidate: {2560,
    // 512} or {3584, 512}.
    pass.FinishTick(*planet, snapshotOf({3072, 1024}, true), TIME(0), 257);
    pass.FinishTick(*planet, snapshotOf({4096, 1024}, false), TIME(0), 512);
    ASSERT_TRUE(JobManager::Start(1));
    pass.FinishTick(*planet, snapshotOf(watched, true), TIME(0), 768);
    // The result is stored first so that the worker is stopped whether or not the chunk arrived,
    // and before the checks below look at the planet.
    const bool loaded = Eventually([&] { return planet->GetChunk(expected, {}) != nullptr; });
    JobManager::Stop();
    EXPECT_TRUE(loaded);
    EXPECT_EQ(planet->GetChunk({512, 1024}, {}), nullptr) << "generated in an earlier run";
    EXPECT_EQ(planet->GetChunk({2560, 512}, {}), nullptr) << "another tick number";
    EXPECT_EQ(planet->GetChunk({3584, 512}, {}), nullptr) << "nobody watches";
}

TEST(PlanetBiomeGrid, ResolutionLevelsPerSize) {
    struct Case {
        uint32_t size;
        std::vector<uint32_t> levels;
    };
    // The levels start at size / 256 and halve down to 32, which is always the last. When halving
    // would miss 32 the step goes straight to it: 24576 / 256 = 96, whose half is 48, is followed
    // by 32.
    for (const Case& c : std::initializer_list<Case>{{8192, {32}},
                                                     {16384, {64, 32}},
                                                     {24576, {96, 32}},
                                                     {32768, {128, 64, 32}},
                                                     {49152, {192, 96, 32}},
                                                     {65536, {256, 128, 64, 32}}})
        EXPECT_EQ(GetBiomeGridLevels(c.size), c.levels) << c.size;
}

TEST(PlanetBiomeGrid, EveryCellAssignedPolesCappedAndRepeatable) {
    const std::vector<uint32_t> seeds{5, 6, 7};
    for (uint32_t version : {0u, 1u, 2u}) {
        const PlanetFixture fixture(version);
        const std::vector<uint16_t> grid = GrowPlanetBiomeGrid(fixture.Type(), 16384, 300, seeds);
        // One grid cell covers 32 terrain cells: 2 * 16384 / 32 = 1024 columns and 16384 / 32 =
        // 512 rows, plus one pole row at each end. The grid is stored column by column, so a cell
        // is at x * 514 + z.
        const size_t columns = 1024, rows = 514;
        ASSERT_EQ(grid.size(), columns * rows) << version;
        std::array<size_t, 3> counts{};
        for (size_t x = 0; x < columns; ++x)
            for (size_t z = 0; z < rows; ++z) {
                const uint16_t biome = grid[x * rows + z];
                // This has to stop the test, not just note a failure, because the value indexes
                // the three counters next.
                ASSERT_LT(biome, 3) << version << " " << x << "," << z;
                ++counts[biome];
                if (z == 0 || z == rows - 1) {
                    ASSERT_EQ(biome, 2) << "pole rows hold the pole biome, version " << version;
                }
            }
        // At 300 K and above only "warm" fits the latitude temperature; version 0 picks any entry.
        EXPECT_GT(counts[0], 0u) << version;
        if (version >= 1) {
            EXPECT_EQ(counts[1], 0u) << "no cold biome where every latitude is warm, version " << version;
            // The caps are size / 32 / 32 + 1 rows at both ends.
            EXPECT_EQ(grid[5 * rows + 14], 2) << version;
            // The cap is 16384 / 32 / 32 + 1 = 17 rows deep. Row 14 and row 514 - 15 = 499 both
            // lie 14 rows in from their pole row, well inside it.
            EXPECT_EQ(grid[5 * rows + rows - 15], 2) << version;
        }
        EXPECT_EQ(GrowPlanetBiomeGrid(fixture.Type(), 16384, 300, seeds), grid) << "two runs, one grid, version " << version;
        if (version == 2) {
            EXPECT_NE(GrowPlanetBiomeGrid(fixture.Type(), 16384, 300, std::vector<uint32_t>{5, 6, 8}), grid)
                << "other seeds, another grid";
        }
    }
}

TEST(PlanetBiomeGrid, LatitudePicksFallBackWhenNoTemperatureFits) {
    PlanetFixture fixture(1);
    fixture.warm.MinTemperature = 5000; // nothing fits: both selectable biomes uniformly
    fixture.warm.MaxTemperature = 6000;
    fixture.cold.MinTemperature = 5000;
    fixture.cold.MaxTemperature = 6000;
    fixture.ice.MinTemperature = 5000;
    fixture.ice.MaxTemperature = 6000;
    const std::vector<uint16_t> grid = GrowPlanetBiomeGrid(fixture.Type(), 16384, 100, std::vector<uint32_t>{1});
    std::array<size_t, 3> counts{};
    // Values of 2 and more share the last counter, so an unexpected one cannot write outside the
    // array.
    for (uint16_t biome : grid)
        ++counts[std::min<uint16_t>(biome, 2)];
    EXPECT_GT(counts[0], 0u);
    EXPECT_GT(counts[1], 0u);
    EXPECT_EQ(grid[0], 2) << "no pole biome fits either: the list's entry is taken";
}

TEST(PlanetTerrain, SpawnBiomeSearchAndShuttles) {
    TempFolder folder;
    // Only the cold biome allows spawning, and it grows only far from the equator.
    const PlanetFixture fixture(1, {false, true, false});
    const SharedPointer<PlanetTerrain> planet = MakePlanet(fixture.Params(folder.Path(""), 16384, 200));
    ASSERT_TRUE(planet);
    planet->InitializeGeneration();
    ASSERT_FALSE(planet->HasNoSpawnBiome());
    EXPECT_FALSE(planet->AllowShuttle());
    const std::vector<uint16_t>& grid = planet->GetBiomeGrid();
    const int64_t columns = 1024, rows = 514;
    // The double remainder also brings a negative x into 0 to 1023, which the search square needs
    // near column 0. The row is used as it is, so callers have to keep z within the grid.
    auto spawnable = [&](int64_t x, int64_t z) { return grid[size_t(((x % columns + columns) % columns) * rows + z)] == 1; };

    for (const VECTOR2<double>& asked : {VECTOR2<double>{100, 2000}, VECTOR2<double>{8000, 4000}, VECTOR2<double>{3, 16}}) {
        const VECTOR2<double> found = planet->FindSpawnBiomePosition(asked.x, asked.y);
        ASSERT_FALSE(std::isnan(found.x)) << asked.x;
        const int64_t fx = int64_t(found.x / 16), fz = int64_t(found.y / 16);
        EXPECT_TRUE(spawnable(fx, fz)) << asked.x;
        // No spawnable cell lies on a smaller ring around the asked cell.
        const int64_t x0 = int64_t(std::trunc(2 * asked.x)) / 32, z0 = std::clamp<int64_t>(int64_t(std::trunc(2 * asked.y)) / 32, 1, 512);
        // The distance is the larger of the two offsets, so rings are squares. The loops cover the
        // square one step smaller, without the pole rows 0 and 513; a find in the asked cell
        // itself gives ring 0 and leaves nothing to check.
        const int64_t ring = std::max(std::abs(fx - x0), std::abs(fz - z0));
        for (int64_t x = x0 - ring + 1; x < x0 + ring; ++x)
            for (int64_t z = std::max<int64_t>(1, z0 - ring + 1); z < std::min<int64_t>(513, z0 + ring); ++z)
                ASSERT_FALSE(spawnable(x, z)) << "nearer spawnable cell " << x << "," << z;
    }
    // A position is half a cell number, so z = 8192 is already the south pole of a 16384 planet.
    // 1e300 is finite, but too large for a 64-bit integer, and C++ leaves such a conversion
    // undefined. Refusal is reported as NaN in x.
    for (const VECTOR2<double>& bad : {VECTOR2<double>{NAN, 5}, VECTOR2<double>{5, INFINITY}, VECTOR2<double>{5, -1},
                                       VECTOR2<double>{5, 8192}, VECTOR2<double>{1e300, 5}})
        EXPECT_TRUE(std::isnan(planet->FindSpawnBiomePosition(bad.x, bad.y).x)) << bad.x << "," << bad.y;

    TempFolder otherFolder;
    const PlanetFixture none(1, {false, false, false});
    int filed = 0;
    const SharedPointer<PlanetTerrain> barren = MakePlanet(none.Params(otherFolder.Path("")), &filed);
    barren->InitializeGeneration();
    EXPECT_EQ(filed, 0) << "the terrain's world tick releases the caches: the planet files no event of its own";
    EXPECT_TRUE(barren->HasNoSpawnBiome());
    EXPECT_TRUE(barren->AllowShuttle()) << "no biome to spawn in: shuttles are allowed";
    EXPECT_TRUE(std::isnan(barren->FindSpawnBiomePosition(100, 100).x));

    TempFolder versionZeroFolder;
    // All three biomes allow spawning here, so the missing answer comes from the version and not
    // from the biomes.
    const PlanetFixture versionZero(0);
    const SharedPointer<PlanetTerrain> old = MakePlanet(versionZero.Params(versionZeroFolder.Path("")));
    old->InitializeGeneration();
    EXPECT_TRUE(std::isnan(old->FindSpawnBiomePosition(100, 100).x)) << "generator version 0 has no spawn biomes";
}

// A planet seen only from space never needs its noise set and biome grid: they are built on the
// first use, once, however many threads ask at the same time, and are the planet's own grid.
TEST(PlanetTerrain, GenerationStateIsBuiltOnceOnFirstUse) {
    TempFolder folder;
    PlanetFixture fixture(2);
    // Categories, so that the grid has distance tables to compare.
    fixture.definition.Generation.Biomes[0].CategoryIds = {1};
    fixture.definition.Generation.Biomes[1].CategoryIds = {1, 2};
    int filed = 0;
    const SharedPointer<PlanetTerrain> planet = MakePlanet(fixture.Params(folder.Path("")), &filed);
    ASSERT_TRUE(planet);
    planet->InitializeGeneration();
    EXPECT_EQ(filed, 0);
    EXPECT_FALSE(planet->HasGenerationState()) << "a loaded planet builds nothing before it is generated";

    // Each thread writes a slot of its own and the slots are read after the joins, so the array
    // needs no lock. Comparing addresses, not contents, shows that one grid was built and shared.
    std::array<const std::vector<uint16_t>*, 4> seen{};
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] { seen[i] = &planet->GetBiomeGrid(); });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_TRUE(planet->HasGenerationState());
    for (const std::vector<uint16_t>* grid : seen)
        EXPECT_EQ(grid, seen[0]) << "one grid, built once";

    const PlanetTerrainParams_t params = fixture.Params("");
    // The expected state is made by hand with the same two steps, growing and then refining, from
    // the same type, size, temperature and seeds.
    std::vector<uint16_t> grid = GrowPlanetBiomeGrid(fixture.Type(), params.terrainSize, params.temperature, params.seeds);
    const BiomeGridTables_t tables = RefinePlanetBiomeGrid(fixture.Type(), params.terrainSize, params.seeds, grid);
    EXPECT_EQ(*seen[0], grid);
    EXPECT_EQ(planet->GetCategoryOffsets(), tables.categoryOffsets);
    EXPECT_EQ(planet->GetCategoryDistances(), tables.categoryDistances);
    // Two empty tables would also compare equal, so this makes sure the comparison above had
    // something to compare.
    EXPECT_FALSE(planet->GetCategoryDistances().empty());
}

} // namespace

// A planet chunk's sections, generated through the chunk pipeline, are the same after the chunk
// was saved, unloaded and loaded again through its chunk file on a fresh workspace.
TEST(PlanetTerrain, AChunkIsTheSameAfterAnUnloadAndAReload) {
    TerrainStandIns standIns;
    TempFolder folder;
    PlanetFixture fixture(1);
    // Hills of one noise around 90 cells over a sea level of 64.
    Biome_t* biomes[] = {&fixture.warm, &fixture.cold, &fixture.ice};
    for (size_t i = 0; i < 3; ++i) {
        biomes[i]->DefaultMaterials = {{0x20000001, 0.6}, {0x20000002, 0.4}};
        biomes[i]->CoverMaterials = {{0xA00001E3, 1.0}};
        biomes[i]->NoiseLayers = {BiomeNoiseLayer{3, 64, 1, BiomeNoiseLayer::kTypePerlin}};
        biomes[i]->HeightFormula = "{Noise(0)} * 40 + 90";
        // The formula text must be set before this call, whose result is stored in the planet's
        // biome entry. It is null when the text gives no formula, which the next line catches
        // before any chunk is made.
        fixture.definition.Generation.Biomes[i].HeightFormula = biomes[i]->GetHeightFormula({}, {});
        ASSERT_NE(fixture.definition.Generation.Biomes[i].HeightFormula, nullptr);
    }
    fixture.warm.Layers.emplace_back(std::vector<BiomeBase_t::WeightedMaterial_t>{{0x20000003, 1.0}}, 2, 0, 8, 200, 4,
                                     -4000, 4000, 0, 4000, 0, 4000, true, 0);
    fixture.definition.Generation.GroundHeight = 64;
    std::vector<SharedPointer<TickEvent>> filed;
    const SharedPointer<PlanetTerrain> planet = MakePlanet(fixture.Params(folder.Path("")));
    ASSERT_TRUE(planet);
    // This replaces the counting hook: the events themselves are kept, so that the test can run
    // the chunk's removal when it wants to. Clearing the list after InitializeGeneration leaves
    // room for just that event.
    planet->fileTickEvent = [&filed](const SharedPointer<TickEvent>& event, TIME) { filed.push_back(event); };
    planet->InitializeGeneration();
    filed.clear();

    const Key key{1024 + 192, 1536 + 320}, neighbour{key.x + 64, key.y};
    // Every section's cells on a grid of every third cell, per phase copy.
    auto sample = [&](const Key& at) {
        MarkBigChunksGenerated(*planet, at);
        // Keys are doubled because this call takes cells. The chunk is loaded when absent and
        // asked for complete, so its sections can be read at once. If that fails the result is
        // empty, which the check on the first sample notices.
        Terrain::ChunkContainer_t* chunk =
            planet->GetChunkAtCell(2 * at.x, 2 * at.y, {.load = true, .requireComplete = true});
        std::vector<uint32_t> cells;
        if (!chunk)
            return cells;
        // Steps of 3 from 0 to 126 give 43 values per axis, so 43^3 = 79507 cells per section. The
        // fixed order of copies, sections and axes lets two samples be compared element by
        // element.
        for (const auto& [index, copy] : chunk->phaseCopies)
            for (const Terrain::Section_t& section : copy.sections)
                for (uint8_t x = 0; x < 128; x += 3)
                    for (uint8_t y = 0; y < 128; y += 3)
                        for (uint8_t z = 0; z < 128; z += 3)
                            cells.push_back(*TerrainRecords::LookupCellExact(section, {x, y, z}).value);
        return cells;
    };
    const std::vector<uint32_t> first = sample(key);
    ASSERT_FALSE(first.empty());
    EXPECT_GT(std::count_if(first.begin(), first.end(), [](uint32_t v) { return v != 0; }), 1000)
        << "the chunk holds ground";
    // Generated hills, not a flat floor: the ground of the neighbour chunk is another.
    // A neighbour also keeps the big chunks, and so their computed arrays, loaded meanwhile.
    EXPECT_TRUE(sample(neighbour) != first) << "the ground differs from chunk to chunk";

    Terrain::ChunkContainer_t* chunk = planet->GetChunk(key, {});
    ASSERT_NE(chunk, nullptr);
    // Scheduling files an event and leaves the chunk in place; running that event by hand does the
    // unloading without waiting for a tick. The pointer must not be used after it, so the chunk is
    // looked up again by its key.
    planet->ScheduleChunkRemoval(*chunk);
    ASSERT_EQ(filed.size(), 1u);
    filed[0]->DoTickAction();
    ASSERT_EQ(planet->GetChunk(key, {}), nullptr) << "unloaded";
    EXPECT_TRUE(std::filesystem::exists(folder.Path(TerrainRecords::GetChunkFileName(key))));
    // The chunk is gone from the map, so this call has to load it anew, and the cells must match
    // those sampled before the unload.
    EXPECT_EQ(sample(key), first);
}
