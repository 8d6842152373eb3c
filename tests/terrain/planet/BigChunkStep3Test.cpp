// The layout step of a planet big chunk: each point of interest laid out into its range of the
// big chunk's object list, contained points of interest appended below their parent, objects
// refused where the block is taken, the runtime records reaching the chunks and their globals
// the terrain, both side files written, and a restart re-creating the records without laying
// anything out again. The points of interest are a small fake behind the layout host.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <random>

#include "core/Host.h"
#include "core/JobManager.h"
#include "terrain/TerrainChunk.h"
#include "terrain/planet/BigChunkRegions.h"
#include "terrain/planet/BigChunkSideFiles.h"
#include "terrain/planet/GeneratedDungeon.h"
#include "terrain/planet/PlanetChunkContent.h"
#include "terrain/planet/PlanetTerrain.h"
#include "terrain/planet/PoILayoutHost.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestLogs.h"
#include "tests/terrain/planet/PlacedObjects.h"
#include "tests/terrain/planet/SharedGeneratedData.h"

namespace big_chunk_step3_test {
namespace {

using Container = Terrain::BigChunkContainer_t;
using Key = Terrain::ChunkKey_t;
using Info = TerrainObjectGenerateInfo;

constexpr uint64_t kVillage = 500, kNestedPoI = 501, kNestedOther = 502, kFailing = 503, kSecond = 504;
constexpr uint64_t kPart = 600, kUnknown = 999;
constexpr Key kCentre{1024, 1024}; // cells 2048 ... 3071 on both axes

Info Part(VECTOR3<int64_t> position, VECTOR3<int64_t> size = {4, 4, 4}) {
    Info o;
    o.objectId = kPart;
    o.position = position;
    o.size = size;
    return o;
}

/// A runtime record with an opinion near its anchor, a teleport target and a dungeon's globals.
class FakeRecord final : public GeneratedPoI {
public:
    static constexpr double kNone = std::numeric_limits<double>::infinity();
    using GeneratedPoI::GeneratedPoI;
    TerrainRecords::SpawnLocation_t FindNearestEntry(Terrain&, const VECTOR3<int64_t>& cell, const VECTOR3<int64_t>&,
                                                     uint64_t, uint8_t) const override {
        if (std::abs(cell.x - position.x) > 8 || std::abs(cell.z - position.z) > 8)
            return {{kNone, kNone, kNone}, kNone};
        return {{double(position.x) / 2, double(position.y) / 2, double(position.z) / 2}, 0.5};
    }
    TerrainRecords::ChunkContainerFindResult_t GetTeleportTarget(Terrain&, const VECTOR3<double>& centre,
                                                                 const VECTOR3<double>&, uint32_t) const override {
        TerrainRecords::ChunkContainerFindResult_t result;
        if (centre.x * 2 == double(position.x) && centre.z * 2 == double(position.z)) {
            result.found = true;
            result.name = "Gate " + std::to_string(objectId);
        }
        return result;
    }
    SharedPointer<TerrainRecords::Globals> CreateGlobals(const Terrain&) const override {
        return SharedPointer<TerrainRecords::Globals>(new GeneratedDungeon::Globals(key, {uint8_t(objectId)}));
    }
};

/// The points of interest of the tests: type codes by id, layouts from a function of the
/// request, every object's one box its placement box; the calls are counted.
class FakeLayouts final : public PlanetPoILayoutHost {
public:
    std::map<uint64_t, uint32_t> types{{kVillage, 6}, {kNestedPoI, 6}, {kNestedOther, 9}, {kFailing, 6},
                                       {kSecond, 6},  {kPart, 5}};
    std::function<Layout_t(uint64_t, const LayoutRequest_t&)> layout = [](uint64_t, const LayoutRequest_t&) {
        return Layout_t{};
    };
    std::vector<std::pair<uint64_t, uint32_t>> seeds;
    int layouts = 0, records = 0;

    std::optional<uint32_t> GetTypeID(QueueThreadMemory_t&, uint64_t id) override {
        const auto found = types.find(id);
        return found == types.end() ? std::nullopt : std::optional<uint32_t>(found->second);
    }
    Layout_t GenerateLayout(QueueThreadMemory_t&, uint64_t id, const LayoutRequest_t& request) override {
        ++layouts;
        seeds.emplace_back(id, request.seed);
        return layout(id, request);
    }
    std::vector<Box_t> GetAABBs(QueueThreadMemory_t&, const Info& o) override { return {{o.position, o.size, 1, 1}}; }
    std::vector<Box_t> GetNoSpawnAABBs(QueueThreadMemory_t&, const Info&) override { return {}; }
    void PlacePoIForBigChunk(QueueThreadMemory_t&, uint64_t, const VECTOR3<int64_t>&, std::span<Info> objects,
                             const HeightMap&) override {
        for (Info& o : objects)
            o.flags |= 0x100; // marks the objects prepared for their point of interest
    }
    SharedPointer<GeneratedPoI> CreateGeneratedPoI(QueueThreadMemory_t&, uint64_t id, Terrain&, const VECTOR3<int64_t>& p,
                                                   std::span<const Info> objects, const HeightMap&,
                                                   const BiomeMap&) override {
        ++records;
        auto* record = new FakeRecord(id, p, uint64_t(p.x) << 24 ^ uint64_t(p.y) << 12 ^ uint64_t(p.z));
        record->entries.resize(objects.size());
        return SharedPointer<GeneratedPoI>(record);
    }
};

struct BigChunkStep3 : ::testing::Test {
    TempFolder folder;
    Biome_t biome;
    PlanetTypeDefinition type;
    FakeLayouts layouts;
    ScopedHost<PlanetPoILayoutHost> installed{layouts};
    NoPlanetObjects objects;
    ScopedHost<PlanetChunkObjectsHost> installedObjects{objects};
    SharedPointer<PlanetTerrain> planet;
    std::array<Container, 9> containers;
    std::array<Container*, 9> around{};

    BigChunkStep3() {
        PlanetTypeBiome entry;
        entry.Biome = &biome;
        entry.Weight = 1;
        type.Generation.Biomes.push_back(entry);
        type.Generation.SelectableBiomeCount = 1;
        planet = MakePlanet(folder.Path(""));
        LoadBlock();
    }
    SharedPointer<PlanetTerrain> MakePlanet(const std::string& path) {
        PlanetTerrainParams_t params;
        params.seeds = {1, 2, 3, 4};
        params.terrainSize = 8192;
        params.temperature = 280;
        params.folder = path;
        params.location = {{1, 2, 3}, 4};
        params.index = 4;
        params.type = &type;
        SharedPointer<PlanetTerrain> made(PlanetTerrain::Create(params));
        // Every test builds this same planet, often twice: its block's heights and biomes are
        // computed once for the program and copied into each planet's big chunks.
        shared_generated_data::Store::Instance().Share(*made, "step 3 planet: one biome without heights, 8192, 280, 1 2 3 4");
        return made;
    }
    void LoadBlock() {
        for (size_t i = 0; i < 9; ++i) {
            containers[i].bigChunk.reset();
            containers[i].placedRegions.clear();
            containers[i].key = {kCentre.x + (int64_t(i % 3) - 1) * 512, kCentre.y + (int64_t(i / 3) - 1) * 512};
            planet->LoadBigChunkContainer(containers[i], GetQueueThreadMemory(), 0xF0);
            around[i] = &containers[i];
        }
    }
    BigPlanetChunk_t& Centre() { return *PlanetBigChunks::Get(&containers[4]); }
    void SetStep2(std::vector<BigChunkPoI> pois, std::vector<Info> objects) {
        Centre().pois = std::move(pois);
        PlanetBigChunks& data = planet->GetBigChunkData();
        MULTILOCK guard(data.AllDataStripes());
        data.bigChunkObjects[kCentre] = std::move(objects);
    }
    void Step3() { planet->GenerateBigChunkContainerStep(around, GetQueueThreadMemory(), {}, 0x22, 3); }
    std::vector<Info> Objects() {
        PlanetBigChunks& data = planet->GetBigChunkData();
        MULTILOCK guard(data.AllDataStripes());
        return data.bigChunkObjects[kCentre];
    }
    std::string SideFile(const char* suffix) { return planet->GetBigChunkData().GetSideFilePath(kCentre, suffix); }
    std::vector<VECTOR3<int64_t>> RecordPositions() {
        std::vector<VECTOR3<int64_t>> positions;
        for (const auto& [position, record] : Centre().generatedPoIs)
            positions.push_back(position);
        return positions;
    }
};

BigChunkPoI PoI(uint64_t id, VECTOR3<int64_t> position) { return {position, id, 0, 0}; }

TEST_F(BigChunkStep3, EachPointOfInterestGetsItsRangeAndContainedOnesFollowBelowIt) {
    ASSERT_TRUE(planet);
    layouts.layout = [](uint64_t id, const PlanetPoILayoutHost::LayoutRequest_t& request) {
        PlanetPoILayoutHost::Layout_t layout;
        if (id != kVillage)
            return layout;
        const VECTOR3<int64_t> p = request.position;
        layout.laidOut = true;
        layout.objects = {Part({p.x, p.y, p.z}), Part({p.x + 10, p.y, p.z})};
        layout.nested = {{kNestedPoI, {Part({p.x + 20, p.y, p.z})}},
                         {kNestedOther, {Part({p.x + 30, p.y, p.z})}},
                         {kNestedPoI, {Part({p.x + 40, p.y, p.z})}}};
        return layout;
    };
    const Info road = Part({2060, 30, 2900}, {2, 2, 2});
    SetStep2({PoI(kVillage, {2100, 40, 2100}), PoI(kUnknown, {2500, 40, 2500}), PoI(kFailing, {2900, 40, 2200})},
             {road});
    Step3();

    // Step 2's road stays first; the contained records get y -1 and -3 (the other kind only
    // counts) with their ranges after the parent's; the failed layout and the unknown object
    // get empty ranges; the failed layout still has its record.
    const std::vector<BigChunkPoI> want{{{2100, 40, 2100}, kVillage, 1, 2},
                                        {{2500, 40, 2500}, kUnknown, 5, 0},
                                        {{2900, 40, 2200}, kFailing, 5, 0},
                                        {{2100, -1, 2100}, kNestedPoI, 3, 1},
                                        {{2100, -3, 2100}, kNestedPoI, 4, 1}};
    EXPECT_EQ(Centre().pois, want);
    const std::vector<Info> placed = Objects();
    ASSERT_EQ(placed.size(), 5u);
    EXPECT_EQ(placed[0], road);
    EXPECT_EQ(placed[4].position.x, 2140);
    for (size_t i = 1; i < placed.size(); ++i)
        EXPECT_EQ(placed[i].flags, 0x100u) << "prepared for its point of interest: " << i;
    EXPECT_EQ(RecordPositions(), (std::vector<VECTOR3<int64_t>>{
                                     {2100, -3, 2100}, {2100, -1, 2100}, {2100, 40, 2100}, {2900, 40, 2200}}));
    EXPECT_EQ(Centre().generatedPoIs.at({2100, 40, 2100})->entries.size(), 2u) << "the record sees its range";
    EXPECT_TRUE(Centre().HasReachedStep(kStageLayouts));
    EXPECT_TRUE(Centre().poisCreated);

    // The layouts draw from the big chunk's generator: the seed words, then z / 512 and x / 512.
    std::seed_seq sequence{1u, 2u, 3u, 4u, 2u, 2u};
    std::mt19937 engine(sequence);
    const uint32_t first = uint32_t(engine()), second = uint32_t(engine());
    EXPECT_EQ(layouts.seeds, (std::vector<std::pair<uint64_t, uint32_t>>{{kVillage, first}, {kFailing, second}}));

    // Both side files hold what the big chunk holds; ".objects" says step 3 wrote it.
    const BigChunkSideFiles::ObjectsRead_t file =
        BigChunkSideFiles::ReadObjects(*planet, kCentre, SideFile(BigChunkSideFiles::kObjectsSuffix));
    ASSERT_TRUE(file.complete);
    EXPECT_EQ(file.StandsForStage(), 4u);
    ASSERT_EQ(file.objects.size(), placed.size());
    for (size_t i = 0; i < placed.size(); ++i)
        EXPECT_EQ(file.objects[i].position, placed[i].position) << i;
    const BigChunkSideFiles::PoIRead_t poiFile = BigChunkSideFiles::ReadPoIs(SideFile(BigChunkSideFiles::kPoISuffix));
    ASSERT_TRUE(poiFile.complete);
    EXPECT_EQ(poiFile.pois, want);

    // Laid out once: a second call changes nothing.
    Step3();
    EXPECT_EQ(layouts.layouts, 2);
    EXPECT_EQ(Centre().pois, want);
}

TEST_F(BigChunkStep3, ObjectsMeetingTakenRegionsOrLeavingThePlanetAreDroppedOneByOne) {
    ASSERT_TRUE(planet);
    // A region of the west neighbour (its cells end at 2048) and the planet's last row (8192 cells).
    AddBigChunkRegion(*planet, around, {2000, 0, 2200}, {40, 200, 40}, 1, kAnyOwner, kCommonLayer);
    layouts.layout = [](uint64_t id, const PlanetPoILayoutHost::LayoutRequest_t&) {
        PlanetPoILayoutHost::Layout_t layout;
        layout.laidOut = true;
        if (id == kVillage)
            layout.objects = {
                Part({2030, 40, 2210}),         // inside the neighbour's region
                Part({2050, 40, 2300}),         // free
                Part({2052, 40, 2302}),         // meets the one before: same layout, kept
                Part({2200, 40, 8192 - 4}),     // ends on the planet's last row + 1
                Part({2200, 40, 8191 - 4}),     // ends on its last row
                Part({2300, 40, -1}),           // before the first row
            };
        else
            layout.objects = {Part({2051, 40, 2301}), Part({2400, 40, 2400})}; // the first meets the village
        return layout;
    };
    SetStep2({PoI(kVillage, {2100, 40, 2300}), PoI(kSecond, {2400, 40, 2400})}, {});
    Step3();
    std::vector<VECTOR3<int64_t>> kept;
    for (const Info& o : Objects())
        kept.push_back(o.position);
    EXPECT_EQ(kept, (std::vector<VECTOR3<int64_t>>{{2050, 40, 2300}, {2052, 40, 2302}, {2200, 40, 8187}, {2400, 40, 2400}}));
    EXPECT_EQ(Centre().pois[0].objectCount, 3u);
    EXPECT_EQ(Centre().pois[1].firstObject, 3u);
    EXPECT_EQ(Centre().pois[1].objectCount, 1u);
    // The kept objects now take their regions in the block.
    EXPECT_TRUE(IntersectsBigChunkRegions(*planet, around, {2401, 41, 2401}, {1, 1, 1}, 1, {}, false));
}

TEST_F(BigChunkStep3, RecordsReachTheChunksAroundAndTheirGlobalsTheTerrain) {
    ASSERT_TRUE(planet);
    layouts.layout = [](uint64_t, const PlanetPoILayoutHost::LayoutRequest_t& request) {
        PlanetPoILayoutHost::Layout_t layout;
        layout.laidOut = true;
        layout.objects = {Part(request.position)};
        return layout;
    };
    SetStep2({PoI(kVillage, {2060, 40, 2070}), PoI(kSecond, {2900, 40, 2900})}, {});
    Step3();

    // One dungeon record per point of interest, under its key, in the terrain's globals.
    std::set<uint64_t> keys;
    for (const auto& [typeAndKey, record] : planet->globals)
        if (typeAndKey.first == int32_t(TerrainRecords::Globals::kTypeDungeon))
            keys.insert(typeAndKey.second);
    std::set<uint64_t> want;
    for (const auto& [position, record] : Centre().generatedPoIs)
        want.insert(record->key);
    EXPECT_EQ(keys, want);
    EXPECT_EQ(keys.size(), 2u);

    // The chunk at the first point of interest lists the records of its big chunks: the planet
    // chunk container's searches find the first one.
    SharedMutex stripe;
    Terrain::ChunkContainer_t chunk{stripe, stripe};
    PlanetChunkContent::Build(*planet, planet->GetBigChunkData(), GetQueueThreadMemory(), chunk, around, kCentre);
    ASSERT_TRUE(chunk.content);
    const auto& content = static_cast<const ChunkContainerPlanet_t&>(*chunk.content);
    EXPECT_EQ(content.pointsOfInterest.size(), 2u);
    Terrain::PhaseChunkContainer_t copy;
    copy.key = kCentre;
    const Terrain::SpawnLocation_t found = content.FindNearestPoI(*planet, {2062, 40, 2068}, {1, 2, 1}, copy, true, false);
    EXPECT_EQ(found, (Terrain::SpawnLocation_t{{1030, 20, 1035}, 0.5}));
    const Terrain::ChunkContainerFindResult_t target = content.GetTeleportTarget(*planet, {1450, 20, 1450}, {1, 1, 1}, 0);
    EXPECT_TRUE(target.found);
    EXPECT_EQ(target.name, "Gate 504");
}

TEST_F(BigChunkStep3, ARestartRecreatesTheRecordsFromTheSavedListsWithoutLayingOut) {
    ASSERT_TRUE(planet);
    layouts.layout = [](uint64_t id, const PlanetPoILayoutHost::LayoutRequest_t& request) {
        PlanetPoILayoutHost::Layout_t layout;
        layout.laidOut = true;
        layout.objects = {Part(request.position), Part({request.position.x + 8, 40, request.position.z})};
        if (id == kVillage)
            layout.nested = {{kNestedPoI, {Part({request.position.x + 20, 40, request.position.z})}}};
        return layout;
    };
    SetStep2({PoI(kVillage, {2100, 40, 2100}), PoI(kSecond, {2600, 40, 2600})}, {});
    Step3();
    const std::vector<Info> before = Objects();
    const std::vector<BigChunkPoI> pois = Centre().pois;
    const std::vector<VECTOR3<int64_t>> records = RecordPositions();
    ASSERT_EQ(records.size(), 3u);

    // A new planet on the same folder: the load restores stage 4 from ".objects"; step 1 brings
    // the saved points of interest back.
    const std::string path = folder.Path("");
    planet = MakePlanet(path);
    LoadBlock();
    ASSERT_TRUE(Centre().HasReachedStep(kStageLayouts));
    Centre().pois = BigChunkSideFiles::ReadPoIs(SideFile(BigChunkSideFiles::kPoISuffix)).pois;
    layouts.layouts = 0;
    layouts.records = 0;
    Step3();
    EXPECT_EQ(layouts.layouts, 0) << "nothing is laid out again";
    EXPECT_EQ(RecordPositions(), records);
    EXPECT_EQ(Centre().pois, pois);
    const std::vector<Info> after = Objects();
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i)
        EXPECT_EQ(after[i].position, before[i].position) << i;
    EXPECT_TRUE(Centre().poisCreated);
    EXPECT_FALSE(planet->globals.empty());
    const int made = layouts.records;
    Step3();
    EXPECT_EQ(layouts.records, made) << "restored once";
}

TEST_F(BigChunkStep3, ARestoredRangeBeyondTheObjectListIsLeftOutWithAWarning) {
    ASSERT_TRUE(planet);
    SetStep2({}, {Part({2100, 40, 2100})});
    Step3();
    planet = MakePlanet(folder.Path(""));
    LoadBlock();
    ASSERT_TRUE(Centre().HasReachedStep(kStageLayouts));
    // A damaged ".poi": one good range, one past the end, one whose count would wrap.
    Centre().pois = {{{2100, 40, 2100}, kVillage, 0, 1},
                     {{2500, 40, 2500}, kSecond, 1, 1},
                     {{2700, 40, 2700}, kSecond, 0, ~uint64_t(0)}};
    const size_t logged = TestErrorLogText().size();
    Step3();
    EXPECT_EQ(RecordPositions(), (std::vector<VECTOR3<int64_t>>{{2100, 40, 2100}}));
    EXPECT_NE(TestErrorLogText().substr(logged).find("beyond its big chunk's list"), std::string::npos);
    EXPECT_EQ(Objects().size(), 1u);
}

} // namespace

}  // namespace big_chunk_step3_test
