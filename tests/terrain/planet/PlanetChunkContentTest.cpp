#include <gtest/gtest.h>

#include "core/Host.h"
#include "terrain/planet/PlanetChunkContent.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestLogs.h"
#include "tests/terrain/planet/PlacedObjects.h"
#include "tests/terrain/planet/TestPlanet.h"

namespace {

using Key = Terrain::ChunkKey_t;
using Variant = ChunkContainerPlanet_t::PhaseVariant_t;

/// Each object gives one no-spawn box: its first cell.
class FirstCellBoxes final : public NoPlanetObjects {
public:
    std::vector<std::array<int64_t, 6>> GetNoSpawnBoxes(QueueThreadMemory_t&, const TerrainObjectGenerateInfo& record) override {
        const VECTOR3<int64_t>& p = record.position;
        return {{p.x, p.y, p.z, p.x + 1, p.y + 1, p.z + 1}};
    }
};

/// A phase entry for the objects [first, first + count) of the area's own big chunk.
BigChunkPhaseEntry OwnObjects(const char* name, uint64_t first, uint64_t count) {
    return {0x10 | 0x5, name, first, count};
}

/// An area over the chunk at cell (2048, 2048), with `entries`.
BigChunkPhaseArea AreaOverChunk(std::map<uint64_t, std::vector<BigChunkPhaseEntry>> entries) {
    return {{{2040, 2040, 10, 10}}, std::move(entries)};
}

struct ChunkContentBuild : ::testing::Test {
    static constexpr Key kChunk{1024, 1024}; // first cell (2048, 2048), the first chunk of its big chunk
    TempFolder folder;
    SharedPointer<TestPlanet> planet{new TestPlanet(16384, folder.Path(""))};
    FirstCellBoxes boxes;
    ScopedHost<PlanetChunkObjectsHost> installed{boxes};
    std::array<Terrain::BigChunkContainer_t, 9> containers;
    std::array<Terrain::BigChunkContainer_t*, 9> around{};
    SharedMutex stripe;
    Terrain::ChunkContainer_t chunk{stripe, stripe};

    ChunkContentBuild() {
        for (size_t i = 0; i < 9; ++i) {
            containers[i].key = {1024 + (int64_t(i % 3) - 1) * 512, 1024 + (int64_t(i / 3) - 1) * 512};
            planet->LoadBigChunkContainer(containers[i], GetQueueThreadMemory(), 0xF0);
            around[i] = &containers[i];
        }
    }
    std::vector<Variant> Variants(const std::map<Key, std::vector<BigChunkPhaseArea>>& areas) {
        std::map<Key, PlanetChunkContent::PhaseMap_t> phaseMaps;
        return PlanetChunkContent::BuildVariants(*planet, kChunk, areas, {kChunk}, phaseMaps);
    }
    const ChunkContainerPlanet_t& Build() {
        PlanetChunkContent::Build(*planet, planet->bigChunkData, GetQueueThreadMemory(), chunk, around, kChunk);
        return static_cast<const ChunkContainerPlanet_t&>(*chunk.content);
    }
};

TEST_F(ChunkContentBuild, VariantsCombineAlternativesInOrderAndAppendFixedElements) {
    EXPECT_EQ(Variants({}), (std::vector<Variant>{{{~uint64_t(0)}}})) << "outside every area: one variant, key -1";

    const BigChunkPhaseArea first = AreaOverChunk({{10, {OwnObjects("a1", 0, 1)}}, {11, {OwnObjects("a2", 0, 1)}}});
    // 21 and 22 have equal lists: one alternative of both keys.
    const BigChunkPhaseArea second = AreaOverChunk(
        {{20, {OwnObjects("b1", 1, 1)}}, {21, {OwnObjects("b2", 1, 1)}}, {22, {OwnObjects("b2", 1, 1)}}});
    // No entry of bit 4: a fixed element of all its keys.
    const BigChunkPhaseArea fixed = AreaOverChunk({{30, {{0x05, "x", 0, 1}}}, {31, {}}});
    BigChunkPhaseArea elsewhere = AreaOverChunk({{5, {OwnObjects("far", 0, 1)}}});
    elsewhere.boxes = {{2048 + 128, 2048, 10, 10}}; // starts where the chunk ends
    const std::map<Key, std::vector<BigChunkPhaseArea>> areas{{kChunk, {second, fixed, first}},
                                                              {Key{512, 1024}, {elsewhere}}};
    EXPECT_EQ(Variants(areas), (std::vector<Variant>{{{10}, {20}, {30, 31}},
                                                     {{10}, {21, 22}, {30, 31}},
                                                     {{11}, {20}, {30, 31}},
                                                     {{11}, {21, 22}, {30, 31}}}));
    EXPECT_EQ(Variants({{kChunk, {fixed}}}), (std::vector<Variant>{{{30, 31}}})) << "fixed elements alone: one variant";
}

// Seven areas of two alternatives each would make 128 phase copies of one chunk; the first 64
// combinations in order are built and the rest refused with a WARNING.
TEST_F(ChunkContentBuild, PhaseVariantsAreCapped) {
    std::vector<BigChunkPhaseArea> seven;
    for (uint64_t a = 0; a < 7; ++a)
        seven.push_back(AreaOverChunk({{10 * a, {OwnObjects("one", a, 1)}}, {10 * a + 1, {OwnObjects("two", a, 1)}}}));
    const std::string logBefore = TestErrorLogText();
    const std::vector<Variant> variants = Variants({{kChunk, seven}});
    ASSERT_EQ(variants.size(), PlanetChunkContent::kMaxPhaseVariants);
    EXPECT_EQ(variants.front(), (Variant{{0}, {10}, {20}, {30}, {40}, {50}, {60}}));
    EXPECT_EQ(variants.back(), (Variant{{0}, {11}, {21}, {31}, {41}, {51}, {61}}));
    EXPECT_NE(TestErrorLogText().substr(logBefore.size()).find("combine to 128 phase variants; only the first 64 are built."),
              std::string::npos);

    seven.pop_back();  // 64 combinations: all of them, without a word
    const std::string logBetween = TestErrorLogText();
    EXPECT_EQ(Variants({{kChunk, seven}}).size(), 64u);
    EXPECT_EQ(TestErrorLogText(), logBetween);
}

TEST_F(ChunkContentBuild, ObjectsPerSliceWithPhaseNamesLandscapesAndNoSpawnBoxes) {
    constexpr uint32_t kOwnLandscape5 = OwnLandscape(5);
    constexpr uint32_t kOwnLandscape6 = OwnLandscape(6);
    planet->bigChunkData.bigChunkObjects[kChunk] = {
        PlacedObject(1, {2050, 100, 2050}, {4, 300, 4}, 0),                    // units 50 ... 200: slices 0 to 3
        PlacedObject(2, {2448, 100, 2050}, {4, 4, 4}, 0),                      // 200 units off along x: not in the chunk
        PlacedObject(3, {2060, 300, 2060}, {2, 2, 2}, 0),                      // slice 2 only, named by the variant
        PlacedObject(4, {2448, 0, 2448}, {8, 8, 8}, 0x10 | kOwnLandscape5),    // provides landscape 5, elsewhere
        PlacedObject(5, {2070, 10, 2070}, {2, 2, 2}, 0x08 | kOwnLandscape5),   // stands on landscape 5
        PlacedObject(6, {2448, 0, 2448}, {8, 8, 8}, 0x10 | kOwnLandscape6)};   // nobody stands on landscape 6
    planet->bigChunkData.phaseAreas[kChunk] = {
        AreaOverChunk({{10, {OwnObjects("day", 2, 1)}}, {11, {OwnObjects("night", 2, 1)}}})};
    auto poi = SharedPointer<GeneratedPoI>(new GeneratedPoI);
    PlanetBigChunks::Get(around[4])->generatedPoIs[{2100, 50, 2100}] = poi;

    const ChunkContainerPlanet_t& content = Build();
    ASSERT_EQ(content.phaseVariants, (std::vector<Variant>{{{10}}, {{11}}}));
    ASSERT_EQ(content.variantObjects.size(), 2u);
    for (const auto& [variant, slices] : content.variantObjects) {
        std::vector<std::vector<std::pair<uint64_t, std::string>>> listed(4);
        for (size_t s = 0; s < 4; ++s)
            for (const ChunkContainerPlanet_t::SliceObject_t& o : slices[s])
                listed[s].emplace_back(o.record.objectId, o.phaseName);
        const std::string name = variant == 0 ? "day" : "night";
        EXPECT_EQ(listed, (std::vector<std::vector<std::pair<uint64_t, std::string>>>{
                              {{1, ""}, {5, ""}, {4, ""}}, // the needed provider last, in slice 0 only
                              {{1, ""}},
                              {{1, ""}, {3, name}},
                              {{1, ""}}}))
            << "variant " << variant;
        EXPECT_TRUE(slices[0].back().record.flags & (1u << 24)) << "the provider is marked needed";
        EXPECT_EQ(slices[4].size(), 0u);
    }
    // One box per listed copy (objects 1, 3 and 5: 6 copies) in each of the two variants,
    // relative to the chunk's first cell in x and z.
    ASSERT_EQ(content.noSpawnBoxes.size(), 12u);
    EXPECT_EQ(content.noSpawnBoxes[0], (std::array<int64_t, 6>{2, 100, 2, 3, 101, 3}));
    EXPECT_EQ(content.pointsOfInterest, (std::vector<SharedPointer<GeneratedPoI>>{poi}));
    EXPECT_EQ(content.modelListLink, &PlanetBigChunks::Get(around[4])->chunkModelLists[0]);
}

TEST_F(ChunkContentBuild, CavesOfTheBigChunksCrossTheChunk) {
    CaveSegment segment;
    segment.x = 1024 + 32; // the chunk's centre column, 64 units up
    segment.z = 1024 + 32;
    segment.yBlock = 1;
    segment.fraction = 256u << 20 | 256u << 10 | 256u;
    segment.radiusX = segment.radiusY = segment.radiusZ = 16;
    planet->bigChunkData.caves[kChunk] = {CaveGroup{{segment}, 1}};
    const ChunkContainerPlanet_t& content = Build();
    size_t found = 0;
    for (const auto& slice : content.tunnelGroups)
        for (const auto& [kind, caves] : slice)
            found += caves.size();
    EXPECT_GT(found, 0u);
    EXPECT_EQ(content.phaseVariants, (std::vector<Variant>{{{~uint64_t(0)}}}));
}

} // namespace
