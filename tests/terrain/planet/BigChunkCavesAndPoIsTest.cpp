#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <tuple>

#include "terrain/planet/BigChunkBlockMaps.h"
#include "terrain/planet/BigChunkRegions.h"
#include "terrain/planet/BigChunkSideFiles.h"
#include "terrain/planet/BigChunkStepRandom.h"
#include "tests/support/TestLogs.h"
#include "tests/terrain/planet/StepPlanet.h"

namespace {

using Key = Terrain::ChunkKey_t;
using Segments = std::vector<std::tuple<int64_t, int64_t, uint8_t, uint8_t, uint32_t, uint8_t, uint8_t, uint8_t>>;

Segments Flatten(const std::vector<CaveGroup>& groups) {
    Segments out;
    for (const CaveGroup& group : groups)
        for (const CaveSegment& s : group.segments)
            out.emplace_back(s.x, s.z, s.yBlock, s.kind, s.fraction, s.radiusX, s.radiusY, s.radiusZ);
    return out;
}

/// One filed region: container key, bucket, tag, layer, reference (all -1 for a plain one) and
/// the region itself.
using RegionRow = std::tuple<Key, Terrain::BigChunkContainer_t::RegionBucket_t, uint64_t, uint64_t, std::array<int64_t, 3>,
                             Terrain::BigChunkRegion_t>;

/// Every region of the containers, in the containers' and the lists' order. Compared as values:
/// the tests compare tens of thousands of them, and text would cost more than the steps.
std::vector<RegionRow> RegionRows(StepPlanet& world) {
    std::vector<RegionRow> rows;
    for (const auto& [key, container] : world.containers)
        for (const PlacedRegionRow_t& r : ListPlacedRegions(*container))
            rows.emplace_back(key, r.bucket, r.tag, r.layer, r.reference, r.region);
    return rows;
}

/// A region row as text: "key bucket tag layer reference mask position size".
std::string RegionText(const RegionRow& row) {
    const auto& [key, bucket, tag, layer, ref, r] = row;
    return LogText(key.x, ",", key.y, " ", bucket[0], ",", bucket[1], ",", bucket[2], " ", tag, " ", layer, " ", ref[0], ",",
                   ref[1], ",", ref[2], " ", r.kindMask, " ", r.position[0], ",", r.position[1], ",", r.position[2], " ",
                   r.size[0], ",", r.size[1], ",", r.size[2]);
}

/// The cell box of a segment as step 0 files it for the big chunk `origin`.
std::array<int64_t, 6> BoxOf(const Terrain& terrain, const CaveSegment& segment, const Key& origin) {
    return segment.GetCellBox(terrain, {double(origin.x), 0.0, double(origin.y)});
}

constexpr Key kCentre{2048, 2048};

struct CaveStep : ::testing::Test {
    StepObjects objects;
    ScopedHost<BigChunkObjectsHost> installed{objects};
};

// The same seed words and big chunk give the same caves and regions, on another planet object
// and whether or not the neighbours ran first; another seed gives other caves.
TEST_F(CaveStep, CavesAndRegionsFollowOnlyTheSeedAndTheBigChunk) {
    SharedStepPlanet first, second;
    StepPlanet other({1, 2, 3});
    first.RunStep(kCentre, 0);
    second.RunStep({kCentre.x + 512, kCentre.y}, 0);
    second.RunStep(kCentre, 0);
    other.RunStep(kCentre, 0);

    const std::vector<CaveGroup> caves = first.Caves(kCentre);
    ASSERT_GE(caves.size(), 1u);
    EXPECT_LE(caves.size(), 10u) << "5 to 10 tunnels, failed ones dropped";
    for (const CaveGroup& group : caves) {
        EXPECT_EQ(group.referenced, 1);
        EXPECT_FALSE(group.segments.empty());
    }
    EXPECT_EQ(Flatten(second.Caves(kCentre)), Flatten(caves));
    EXPECT_NE(Flatten(other.Caves(kCentre)), Flatten(caves));
    EXPECT_EQ(first.Big(kCentre).caveStepDone, 1);
    EXPECT_FLOAT_EQ(first.Container(kCentre).generationProgress.load(), 0.05f);

    // The regions of the centre's caves, each group under its own reference.
    SharedStepPlanet again;
    again.RunStep(kCentre, 0);
    EXPECT_EQ(RegionRows(again), RegionRows(first));
    const auto block = first.Block(kCentre);
    for (size_t g = 0; g < caves.size(); ++g) {
        const std::array<int64_t, 6> box = BoxOf(*first.planet, caves[g].segments.front(), kCentre);
        EXPECT_TRUE(FindBigChunkRegionReferences(*first.planet, block, {box[0], box[1], box[2]}, {box[3], box[4], box[5]},
                                                 false, true)
                        .count(CaveRegionReference(kCentre.x, kCentre.y, g)))
            << "group " << g;
    }

    // Once per big-chunk object: a second run changes nothing.
    first.RunStep(kCentre, 0);
    EXPECT_EQ(Flatten(first.Caves(kCentre)), Flatten(caves));
    EXPECT_EQ(RegionRows(first), RegionRows(again));
}

// Groups already in the list stay first and the new ones count on from them; objects file
// their boxes with a reference counting only the referenced records, a missing or throwing
// object skipped (the throw logged with its id); quest sites file plain boxes.
TEST_F(CaveStep, RegionsOfHeldObjectsQuestSitesAndEarlierCaves) {
    SharedStepPlanet reference;
    reference.RunStep(kCentre, 0);
    const size_t made = reference.Caves(kCentre).size();

    SharedStepPlanet world;
    world.Container(kCentre);
    CaveSegment loaded;
    loaded.x = kCentre.x + 64;
    loaded.z = kCentre.y + 64;
    loaded.fraction = (100u << 20) | (300u << 10) | 100u;
    loaded.radiusX = loaded.radiusY = loaded.radiusZ = 8;
    const PlacedCell_t plainAt{2 * kCentre.x + 100, 50, 2 * kCentre.y + 100};
    const PlacedCell_t keyedAt{2 * kCentre.x + 300, 50, 2 * kCentre.y + 300};
    const PlacedCell_t questAt{2 * kCentre.x + 500, 50, 2 * kCentre.y + 500};
    {
        PlanetBigChunks& data = world.planet->GetBigChunkData();
        data.caves[kCentre] = {CaveGroup{{loaded}, 0}};
        auto record = [](uint64_t id, const PlacedCell_t& at, uint32_t flags) {
            TerrainObjectGenerateInfo info;
            info.objectId = id;
            info.position = at;
            info.size = {4, 4, 4};
            info.flags = flags;
            return info;
        };
        data.bigChunkObjects[kCentre] = {record(StepObjects::kBoxObject, plainAt, 0),
                                         record(999, plainAt, 0x2), // no such object: still counts
                                         record(StepObjects::kThrowingObject, plainAt, 0x2),
                                         record(StepObjects::kBoxObject, keyedAt, 0x2)};
        BigChunkQuestRecord quest;
        quest.position = questAt;
        quest.extent = {6, 6, 6};
        world.Big(kCentre).questRecords = {quest};
    }
    const std::string before = TestErrorLogText();
    world.RunStep(kCentre, 0);
    const std::string logged = TestErrorLogText().substr(before.size());
    EXPECT_NE(logged.find("Terrain object 7002"), std::string::npos) << logged;
    EXPECT_FLOAT_EQ(world.Container(kCentre).generationProgress.load(), 0.05f);

    const std::vector<CaveGroup> caves = world.Caves(kCentre);
    ASSERT_EQ(caves.size(), made + 1);
    EXPECT_EQ(caves[0].referenced, 0) << "the loaded group stays first";
    EXPECT_EQ(Flatten({caves.begin() + 1, caves.end()}), Flatten(reference.Caves(kCentre)));
    EXPECT_EQ(world.planet->GetBigChunkData().bigChunkObjects[kCentre].size(), 4u) << "the lists are put back";
    EXPECT_EQ(world.Big(kCentre).questRecords.size(), 1u);

    const auto block = world.Block(kCentre);
    const Terrain& terrain = *world.planet;
    EXPECT_TRUE(IntersectsBigChunkRegions(terrain, block, plainAt, {1, 1, 1}, 1, {}, true)) << "a plain box";
    EXPECT_FALSE(IntersectsBigChunkRegions(terrain, block, keyedAt, {1, 1, 1}, 1, {}, true));
    EXPECT_EQ(FindBigChunkRegionReferences(terrain, block, keyedAt, {1, 1, 1}, true, false),
              (std::set<PlacedBoxKey_t>{{kCentre.x, kCentre.y, 2}}))
        << "the third referenced record: the missing and the throwing one counted";
    EXPECT_TRUE(IntersectsBigChunkRegions(terrain, block, questAt, {1, 1, 1}, 0x4, {}, true)) << "the quest site";
    const std::array<int64_t, 6> box = BoxOf(terrain, loaded, kCentre);
    EXPECT_TRUE(IntersectsBigChunkRegions(terrain, block, {box[0], box[1], box[2]}, {1, 1, 1}, 0x100, {}, true))
        << "an unreferenced group files plain boxes";
}

// A neighbour's regions reach into the centre's block, also across the x seam, and a placement
// there is refused; a box whose size does not fit 16 bits is refused with a WARNING.
TEST_F(CaveStep, NeighbourRegionsAcrossTheSeamAndOversizedRegions) {
    SharedStepPlanet world;
    const Key atSeam{0, 2048};
    const Key west{16384 - 512, 2048}; // the last big chunk before the seam
    const PlacedCell_t nearSeam{2 * west.x + 1020, 40, 2 * west.y + 10};
    TerrainObjectGenerateInfo info;
    info.objectId = StepObjects::kBoxObject;
    info.position = nearSeam;
    info.size = {8, 8, 8};
    world.Container(west);
    world.planet->GetBigChunkData().bigChunkObjects[west] = {info};
    world.RunStep(west, 0);

    const auto block = world.Block(atSeam);
    const Terrain& terrain = *world.planet;
    // The same cells named from the east side of the seam: x - 2 x 16384.
    const PlacedCell_t eastName{nearSeam.x + 2 - 2 * 16384, 42, nearSeam.z + 2};
    EXPECT_TRUE(IntersectsBigChunkRegions(terrain, block, eastName, {2, 2, 2}, 1, {}, false));
    EXPECT_FALSE(IntersectsBigChunkRegions(terrain, block, {eastName.x + 8, 42, eastName.z}, {2, 2, 2}, 1, {}, false))
        << "only where the box is";

    const std::string before = TestErrorLogText();
    AddBigChunkRegion(terrain, block, {2 * atSeam.x + 10, 0, 2 * atSeam.y + 10}, {40000, 4, 4}, 2, kAnyOwner, kCommonLayer);
    EXPECT_NE(TestErrorLogText().substr(before.size()).find("too large"), std::string::npos);
    EXPECT_FALSE(IntersectsBigChunkRegions(terrain, block, {2 * atSeam.x + 12, 1, 2 * atSeam.y + 11}, {1, 1, 1}, 2, {}, false))
        << "nothing filed";
}

// A step that throws past its own guards ends there: the dispatcher logs it and still raises
// the progress, so that the request waiting on it goes on.
TEST(BigChunkSteps, AStepThatThrowsStillRaisesItsProgress) {
    class Throwing final : public PlanetBigChunks {
    public:
        using PlanetBigChunks::PlanetBigChunks;

    protected:
        void GenerateStep3(Block_t, QueueThreadMemory_t&, uint8_t) override { throw std::runtime_error("layout"); }
    };
    SharedStepPlanet world;
    Throwing chunks(*world.planet, *world.planet);
    Terrain::BigChunkContainer_t& centre = world.Container(kCentre);
    std::array<Terrain::BigChunkContainer_t*, 9> block = world.Block(kCentre);
    const std::string before = TestErrorLogText();
    chunks.GenerateStep(block, GetQueueThreadMemory(), {}, 0x2, 3);
    EXPECT_FLOAT_EQ(centre.generationProgress.load(), 0.55f);
    EXPECT_NE(TestErrorLogText().substr(before.size()).find("generation step 3 failed: layout"), std::string::npos);
}

// --- points of interest ---

BiomePointOfInterest Entry(uint64_t id) {
    BiomePointOfInterest entry;
    entry.Id = id;
    entry.MaxGradient = 65535;
    entry.RequireSameBiome = false;
    entry.AllowCaves = true;
    return entry;
}

std::string PoIPath(StepPlanet& world, const Key& key) {
    return world.planet->GetBigChunkData().GetSideFilePath(key, BigChunkSideFiles::kPoISuffix);
}

int64_t Spread(const Terrain& terrain, const BigChunkPoI& a, const BigChunkPoI& b) {
    const VECTOR2<int64_t> d = terrain.GetCellDifference2D({a.position.x, a.position.z}, {b.position.x, b.position.z});
    return std::max(std::abs(d.x), std::abs(d.y));
}

struct PoIStep : CaveStep {};

// Counts and places by input: none allowed, one, several up to the biome's most, capped at 16,
// on the pole rows; each on a tile's centre cell at least a tile inside the big chunk, at the
// ground's height, 416 cells apart; the same seed gives the same points; ".poi" holds them.
TEST_F(PoIStep, CountsAndPlacesFollowTheBiomesAndTheSpacing) {
    struct Case {
        const char* name;
        Key centre;
        uint64_t perBigChunk;
        size_t least, most;
    };
    const Case cases[] = {{"none allowed", kCentre, 0, 0, 0},
                          {"one", kCentre, 1, 1, 1},
                          {"the biome's most", kCentre, 2, 2, 2},
                          {"several, spacing-bound", kCentre, 40, 2, 9},
                          {"first pole row", {1024, 0}, 2, 2, 2},
                          {"last pole row", {1024, 8192 - 512}, 2, 2, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SharedStepPlanet world, twin;
        world.SetPoIs({Entry(StepObjects::kVillage)}, c.perBigChunk);
        twin.SetPoIs({Entry(StepObjects::kVillage)}, c.perBigChunk);
        world.RunStep(c.centre, 1);
        twin.RunStep(c.centre, 1);
        const std::vector<BigChunkPoI>& pois = world.Big(c.centre).pois;
        EXPECT_GE(pois.size(), c.least);
        EXPECT_LE(pois.size(), c.most);
        EXPECT_EQ(twin.Big(c.centre).pois, pois);
        EXPECT_TRUE(world.Big(c.centre).HasReachedStep(kStagePoIs));
        EXPECT_FLOAT_EQ(world.Container(c.centre).generationProgress.load(), 0.1f);

        const BigChunkSideFiles::PoIRead_t read = BigChunkSideFiles::ReadPoIs(PoIPath(world, c.centre));
        EXPECT_TRUE(read.present && read.complete) << "written also when empty";
        EXPECT_EQ(read.pois, pois);

        const auto block = world.Block(c.centre);
        const BigChunkBlockMaps maps(block);
        uint64_t counted = 0;
        for (const auto& [biome, counts] : world.planet->alreadyGeneratedPoIs->byBiome)
            for (const auto& [id, count] : counts)
                counted += id == StepObjects::kVillage ? count : 0;
        EXPECT_EQ(counted, pois.size());
        for (size_t i = 0; i < pois.size(); ++i) {
            const BigChunkPoI& poi = pois[i];
            const int64_t dx = poi.position.x - 2 * c.centre.x - 4, dz = poi.position.z - 2 * c.centre.y - 4;
            EXPECT_EQ(dx % 8, 0);
            EXPECT_EQ(dz % 8, 0);
            EXPECT_TRUE(dx / 8 >= 1 && dx / 8 <= 126 && dz / 8 >= 1 && dz / 8 <= 126) << dx << " " << dz;
            EXPECT_EQ(poi.position.y, maps.heights.GetHeight(poi.position.x, poi.position.z));
            EXPECT_EQ(poi.objectId, StepObjects::kVillage);
            EXPECT_EQ(poi.firstObject + poi.objectCount, 0u);
            for (size_t j = 0; j < i; ++j)
                EXPECT_GE(Spread(*world.planet, pois[j], poi), 416);
        }
    }
}

// The spacing holds across big-chunk borders and the x seam: a neighbour's point of interest
// by the seam keeps the new ones 416 cells away on the far side.
TEST_F(PoIStep, SpacingHoldsAcrossTheSeam) {
    SharedStepPlanet world;
    world.SetPoIs({Entry(StepObjects::kVillage)}, 16);
    const Key atSeam{0, 2048}, west{16384 - 512, 2048};
    const BigChunkPoI byTheSeam{{2 * west.x + 1020, 90, 2 * west.y + 512}, StepObjects::kVillage, 0, 0};
    world.Big(west).pois = {byTheSeam};
    world.RunStep(atSeam, 1);
    const std::vector<BigChunkPoI>& pois = world.Big(atSeam).pois;
    ASSERT_FALSE(pois.empty());
    for (const BigChunkPoI& poi : pois)
        EXPECT_GE(Spread(*world.planet, byTheSeam, poi), 416) << poi.position.x << " " << poi.position.z;
}

// Bit 7 of the flags (the request's 9 x 9 block) lets a new big chunk choose; a complete ".poi"
// is read (version 1 too) whatever the flags; a damaged one is dropped and, with bit 7, chosen
// anew and rewritten; a left-over backup replaces the file first.
TEST_F(PoIStep, SideFileIsReadOrReplaced) {
    const BigChunkPoI stored{{2 * kCentre.x + 100, 77, 2 * kCentre.y + 200}, StepObjects::kVillage, 0, 0};
    {
        SharedStepPlanet world;
        world.SetPoIs({Entry(StepObjects::kVillage)}, 2);
        world.RunStep(kCentre, 1, 0x72);
        EXPECT_TRUE(world.Big(kCentre).pois.empty());
        EXPECT_FALSE(world.Big(kCentre).HasReachedStep(kStagePoIs)) << "outside the 9 x 9 block: nothing chosen";
        EXPECT_FALSE(std::filesystem::exists(PoIPath(world, kCentre)));
        world.RunStep(kCentre, 1);
        EXPECT_EQ(world.Big(kCentre).pois.size(), 2u) << "a later call within the block chooses";
    }
    {
        SharedStepPlanet world;
        ASSERT_TRUE(BigChunkSideFiles::WritePoIs(std::vector<BigChunkPoI>{stored}, PoIPath(world, kCentre)));
        world.RunStep(kCentre, 1, 0x72);
        EXPECT_EQ(world.Big(kCentre).pois, std::vector<BigChunkPoI>{stored});
        EXPECT_TRUE(world.Big(kCentre).HasReachedStep(kStagePoIs));
        EXPECT_EQ(world.Big(kCentre).poisLoaded, 1);
    }
    {
        SharedStepPlanet world;
        world.SetPoIs({Entry(StepObjects::kVillage)}, 1);
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(BigChunkSideFiles::EncodePoIs(std::vector<BigChunkPoI>{stored, stored}, bytes));
        std::ofstream(PoIPath(world, kCentre), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size() - 5));
        world.RunStep(kCentre, 1);
        ASSERT_EQ(world.Big(kCentre).pois.size(), 1u) << "chosen anew";
        EXPECT_NE(world.Big(kCentre).pois[0], stored);
        EXPECT_EQ(BigChunkSideFiles::ReadPoIs(PoIPath(world, kCentre)).pois, world.Big(kCentre).pois) << "rewritten";
    }
    {
        SharedStepPlanet world;
        ASSERT_TRUE(BigChunkSideFiles::WritePoIs(std::vector<BigChunkPoI>{}, PoIPath(world, kCentre)));
        ASSERT_TRUE(BigChunkSideFiles::WritePoIs(std::vector<BigChunkPoI>{stored}, PoIPath(world, kCentre) + ".backup"));
        world.RunStep(kCentre, 1, 0x72);
        EXPECT_EQ(world.Big(kCentre).pois, std::vector<BigChunkPoI>{stored}) << "the backup wins";
    }
}

// The caves crossing an underground point of interest's part go, whether the point was chosen
// or read back; the groups that stay keep regions under their new indices.
TEST_F(PoIStep, CavesUnderAnUndergroundPartAreRemoved) {
    SharedStepPlanet world;
    world.SetPoIs({Entry(StepObjects::kUnderground)}, 1);
    world.RunStep(kCentre, 0);
    const std::vector<CaveGroup> before = world.Caves(kCentre);
    world.RunStep(kCentre, 1);
    ASSERT_EQ(world.Big(kCentre).pois.size(), 1u);
    const BigChunkPoI poi = world.Big(kCentre).pois[0];
    const PlacedCell_t partAt{poi.position.x - 150, 0, poi.position.z - 150}, partSize{300, poi.position.y, 300};

    const Terrain& terrain = *world.planet;
    auto crosses = [&](const CaveGroup& group) {
        return std::any_of(group.segments.begin(), group.segments.end(), [&](const CaveSegment& s) {
            const std::array<int64_t, 6> b = BoxOf(terrain, s, kCentre);
            return PlacedBoxesOverlap(b[0], b[3], partAt.x, partSize.x) && PlacedBoxesOverlap(b[1], b[4], partAt.y, partSize.y) &&
                   PlacedBoxesOverlap(b[2], b[5], partAt.z, partSize.z);
        });
    };
    const size_t crossing = size_t(std::count_if(before.begin(), before.end(), crosses));
    ASSERT_GT(crossing, 0u) << "the fixture's caves reach under the point";
    const std::vector<CaveGroup> after = world.Caves(kCentre);
    EXPECT_EQ(after.size(), before.size() - crossing);
    EXPECT_FALSE(std::any_of(after.begin(), after.end(), crosses));
    const auto block = world.Block(kCentre);
    EXPECT_TRUE(FindBigChunkRegionReferences(terrain, block, partAt, partSize, false, true).empty());
    for (size_t g = 0; g < after.size(); ++g) {
        const std::array<int64_t, 6> b = BoxOf(terrain, after[g].segments.front(), kCentre);
        EXPECT_EQ(FindBigChunkRegionReferences(terrain, block, {b[0], b[1], b[2]}, {b[3], b[4], b[5]}, false, true)
                      .count(CaveRegionReference(kCentre.x, kCentre.y, g)),
                  1u)
            << "group " << g;
    }

    // Read back on a fresh planet: the same caves go.
    SharedStepPlanet reloaded;
    std::filesystem::copy_file(PoIPath(world, kCentre), PoIPath(reloaded, kCentre));
    reloaded.RunStep(kCentre, 0);
    reloaded.RunStep(kCentre, 1, 0x72);
    EXPECT_EQ(reloaded.Big(kCentre).pois, world.Big(kCentre).pois);
    EXPECT_EQ(Flatten(reloaded.Caves(kCentre)), Flatten(after));
}

// Steps of blocks that share no big chunk run on two threads at once as they run one after the
// other on one: the same caves, points of interest and regions.
TEST_F(PoIStep, TwoThreadsGiveWhatOneGives) {
    const Key centres[2] = {kCentre, {kCentre.x + 3 * 512, kCentre.y}};
    auto run = [&](StepPlanet& world, bool parallel) {
        world.SetPoIs({Entry(StepObjects::kUnderground)}, 2);
        std::array<std::array<Terrain::BigChunkContainer_t*, 9>, 2> blocks{world.Block(centres[0]), world.Block(centres[1])};
        auto steps = [&world](std::array<Terrain::BigChunkContainer_t*, 9>& block) {
            for (uint32_t step = 0; step < 2; ++step)
                world.planet->GenerateBigChunkContainerStep(block, GetQueueThreadMemory(), {}, 0xF2, step);
        };
        if (parallel) {
            std::thread other([&] { steps(blocks[1]); });
            steps(blocks[0]);
            other.join();
        } else {
            steps(blocks[0]);
            steps(blocks[1]);
        }
    };
    SharedStepPlanet one, two;
    run(one, false);
    run(two, true);
    for (const Key& centre : centres) {
        EXPECT_EQ(Flatten(two.Caves(centre)), Flatten(one.Caves(centre)));
        EXPECT_EQ(two.Big(centre).pois, one.Big(centre).pois);
        EXPECT_EQ(two.Big(centre).pois.size(), 2u);
    }
    EXPECT_EQ(RegionRows(two), RegionRows(one));
}

// Whichever neighbour of a 3 x 3 block chooses first, the later ones read its points of interest
// and keep 416 cells away from them, also across the borders of their big chunks. (Which points
// each chooses may follow the order, through the spacing and the planet's running count.)
TEST_F(PoIStep, SpacingHoldsWhicheverNeighbourGoesFirst) {
    std::vector<Key> keys;
    for (int64_t dx = -512; dx <= 512; dx += 512)
        for (int64_t dz = -512; dz <= 512; dz += 512)
            keys.push_back({kCentre.x + dx, kCentre.y + dz});
    const std::vector<Key> reversed(keys.rbegin(), keys.rend());
    for (const std::vector<Key>* order : {static_cast<const std::vector<Key>*>(&keys), &reversed}) {
        SharedStepPlanet world;
        world.SetPoIs({Entry(StepObjects::kVillage), Entry(StepObjects::kUnderground)}, 12);
        for (int64_t dx = -1024; dx <= 1024; dx += 512)
            for (int64_t dz = -1024; dz <= 1024; dz += 512)
                world.RunStep({kCentre.x + dx, kCentre.y + dz}, 0);
        for (const Key& key : *order)
            world.RunStep(key, 1);
        std::vector<BigChunkPoI> all;
        for (const Key& key : keys)
            all.insert(all.end(), world.Big(key).pois.begin(), world.Big(key).pois.end());
        EXPECT_GE(all.size(), 9u);
        for (size_t i = 0; i < all.size(); ++i)
            for (size_t j = 0; j < i; ++j)
                EXPECT_GE(Spread(*world.planet, all[i], all[j]), 416);
    }
}

// The weights follow what the planet has placed so far in this process, not only this big
// chunk: an entry whose share of the biome's count reaches its probability is no candidate.
TEST_F(PoIStep, ThePlanetsRunningCountWeighsTheEntries) {
    BiomePointOfInterest village = Entry(StepObjects::kVillage), underground = Entry(StepObjects::kUnderground);
    village.Probability = underground.Probability = 0.5;
    SharedStepPlanet world;
    world.SetPoIs({village, underground}, 40);
    for (const PlanetTypeBiome& biome : world.planet->GetPlanetType().Biomes)
        world.planet->alreadyGeneratedPoIs->byBiome[biome.BiomeVersions][StepObjects::kVillage] = 1000;
    world.RunStep(kCentre, 1);
    const std::vector<BigChunkPoI>& pois = world.Big(kCentre).pois;
    ASSERT_GE(pois.size(), 3u);
    for (const BigChunkPoI& poi : pois)
        EXPECT_EQ(poi.objectId, StepObjects::kUnderground) << poi.position.x << " " << poi.position.z;
    uint64_t undergroundCount = 0;
    for (const auto& [biome, counts] : world.planet->alreadyGeneratedPoIs->byBiome)
        if (const auto found = counts.find(StepObjects::kUnderground); found != counts.end())
            undergroundCount += found->second;
    EXPECT_EQ(undergroundCount, pois.size()) << "each placed one counted on the planet";
}

// One generator, seeded as step 0's, draws an attempt's tile (z, then x), then the two draws of
// the weighted pick; the ground rule draws nothing. Attempts end only on the spacing, the
// biome and the candidates: with every tile fit, the points are where those draws say.
TEST_F(PoIStep, TilesChoicesAndHeightsComeFromTheBigChunksOneGenerator) {
    SharedStepPlanet world;
    world.SetPoIs({Entry(StepObjects::kVillage)}, 40);
    world.RunStep(kCentre, 1);

    std::mt19937 engine = MakeBigChunkEngine(world.planet->GetSeedWords(), kCentre);
    std::vector<BigChunkPoI> expected;
    for (uint32_t attempt = 0; attempt < 64 * 16 && expected.size() < 16; ++attempt) {
        const int64_t tz = 1 + int64_t(UniformBelow(engine, 126));
        const int64_t tx = 1 + int64_t(UniformBelow(engine, 126));
        const BigChunkPoI at{{2 * kCentre.x + 8 * tx + 4, 0, 2 * kCentre.y + 8 * tz + 4}, StepObjects::kVillage, 0, 0};
        if (std::any_of(expected.begin(), expected.end(),
                        [&](const BigChunkPoI& other) { return Spread(*world.planet, other, at) < 416; }))
            continue;
        (void)UniformUnit(engine);
        expected.push_back(at);
    }
    const std::vector<BigChunkPoI>& pois = world.Big(kCentre).pois;
    ASSERT_EQ(pois.size(), expected.size());
    for (size_t i = 0; i < pois.size(); ++i) {
        EXPECT_EQ(pois[i].position.x, expected[i].position.x) << i;
        EXPECT_EQ(pois[i].position.z, expected[i].position.z) << i;
    }
}

// Golden bytes of steps 0 and 1 over hills that dip below the ground height into two liquids:
// the caves of the 3 x 3 big chunks (a tunnel under one liquid takes it, one under both is
// dropped), the regions filed, and the points of interest that the cave openings and the
// underground parts leave. The hash was taken before the tile summaries let the steps pass
// over high ground without reading it (again when neighbours stopped reading each other's
// choices, and when the choices came to follow the planet's running count and the big chunk's
// one generator), and must not move.
TEST_F(PoIStep, CavesRegionsAndPoIsKeepTheirBytes) {
    // No other test builds this planet: its generated data is not kept for the program.
    StepPlanet world({11, 22, 33, 44}, 16384, "{Noise(0)} * 80 - 10");
    world.warm.LiquidBlock = 3;
    world.cold.LiquidBlock = 5;
    world.SetPoIs({Entry(StepObjects::kVillage), Entry(StepObjects::kUnderground)}, 6);
    for (int64_t dx = -1024; dx <= 1024; dx += 512)
        for (int64_t dz = -1024; dz <= 1024; dz += 512)
            world.RunStep({kCentre.x + dx, kCentre.y + dz}, 0);
    for (int64_t dx = -512; dx <= 512; dx += 512)
        for (int64_t dz = -512; dz <= 512; dz += 512)
            world.RunStep({kCentre.x + dx, kCentre.y + dz}, 1);

    uint64_t hash = 14695981039346656037ull;
    auto add = [&hash](const std::string& text) {
        for (const char c : text)
            hash = (hash ^ uint8_t(c)) * 1099511628211ull;
        hash = (hash ^ 0xFF) * 1099511628211ull;
    };
    size_t wet = 0, pois = 0;
    for (int64_t dx = -512; dx <= 512; dx += 512)
        for (int64_t dz = -512; dz <= 512; dz += 512) {
            const Key key{kCentre.x + dx, kCentre.y + dz};
            for (const auto& [x, z, y, kind, fraction, rx, ry, rz] : Flatten(world.Caves(key))) {
                wet += (fraction >> 30) & 1;
                add(LogText(x, " ", z, " ", int(y), " ", int(kind), " ", fraction, " ", int(rx), " ", int(ry), " ", int(rz)));
            }
            for (const BigChunkPoI& poi : world.Big(key).pois) {
                ++pois;
                add(LogText(poi.position.x, " ", poi.position.y, " ", poi.position.z, " ", poi.objectId));
            }
        }
    for (const RegionRow& row : RegionRows(world))
        add(RegionText(row));
    EXPECT_GT(wet, 0u) << "some tunnel runs under a liquid";
    EXPECT_GT(pois, 0u);
    EXPECT_EQ(hash, 14544936913671376416ull);
}

} // namespace
