/*
 * Checks what the content of a planet chunk answers: spawn positions, teleport targets, lookups of
 * points of interest and the records for big chunks. A spawn query goes through the points of
 * interest in list order, and the no-spawn boxes count if none of them has an opinion. BoxPoI
 * plays a point of interest with a known answer, and the ChunkContent fixture places the chunk on
 * the planet's seam. The last test reads records through the planet instead, so the content must
 * first be attached to the chunk and linked to its lists.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "terrain/planet/ChunkContainerPlanet.h"
#include "tests/support/TempFolder.h"
#include "tests/terrain/planet/SectionContentPlanet.h"
#include "tests/terrain/planet/TestPlanet.h"

namespace {

/// A point of interest that answers inside its box with a fixed angle (or refuses), remembers
/// what it was asked, and offers a teleport target when it has a name.
class BoxPoI final : public GeneratedPoI {
public:
    BoxPoI(VECTOR3<int64_t> low, VECTOR3<int64_t> high, double angle, std::string target = "")
        : low(low), high(high), angle(angle), target(std::move(target)) {}
    // The question is recorded before the box test, so the asked values are set even when the
    // answer is no opinion. Height is ignored. The low corner belongs to the box and the high one
    // does not, so a box with equal corners contains no position.
    Terrain::SpawnLocation_t FindNearestEntry(Terrain&, const VECTOR3<int64_t>& position, const VECTOR3<int64_t>&,
                                              uint64_t instanceId, uint8_t flags) const override {
        askedInstance = instanceId;
        askedFlags = flags;
        if (position.x < low.x || position.x >= high.x || position.z < low.z || position.z >= high.z)
            return {{0, 0, 0}, Terrain::ChunkContainerBase_t::kNoOpinion};
        return {{double(position.x), double(position.y), double(position.z)}, angle};
    }
    Terrain::ChunkContainerFindResult_t GetTeleportTarget(Terrain&, const VECTOR3<double>&, const VECTOR3<double>&,
                                                          uint32_t) const override {
        Terrain::ChunkContainerFindResult_t result;
        result.found = !target.empty();
        result.name = target;
        return result;
    }
    VECTOR3<int64_t> low, high;
    double angle;
    std::string target;
    // Mutable because FindNearestEntry is const but has to note what it was asked.
    mutable uint64_t askedInstance = 0;
    mutable uint8_t askedFlags = 0;
};

// Members are built in the order declared, which matters here: the planet needs the folder's path
// and the chunk needs the mutex.
struct ChunkContent : ::testing::Test {
    TempFolder folder;
    SharedPointer<TestPlanet> planet{new TestPlanet(16384, folder.Path(""))};
    SharedMutex stripe;
    Terrain::ChunkContainer_t chunk{stripe, stripe};
    Terrain::PhaseChunkContainer_t copy;
    ChunkContainerPlanet_t content;
    ChunkContent() {
        chunk.instanceId = 42;
        copy.key = {0, 640}; // first cell (0, 1280), on the seam
        // The queries receive the copy and not the chunk, so these pointers are their way to the
        // chunk and its instance id.
        for (Terrain::Section_t& section : copy.sections)
            section.chunk = &chunk;
    }
};

TEST_F(ChunkContent, NewContentIsEmpty) {
    EXPECT_TRUE(std::all_of(content.temperatureOffsets.begin(), content.temperatureOffsets.end(), [](double t) { return t == 0; }));
    EXPECT_TRUE(std::all_of(content.coverBlocks.begin(), content.coverBlocks.end(), [](auto b) { return b == 0; }));
    EXPECT_TRUE(content.pointsOfInterest.empty() && content.noSpawnBoxes.empty() && content.phaseVariants.empty() &&
                content.variantObjects.empty() && content.landscapeMaps.empty());
    EXPECT_EQ(content.spawnListLink, nullptr);
    // Without points of interest or boxes the result is infinite in position and angle. The
    // angle's sign is checked as well, since isinf accepts both.
    const Terrain::SpawnLocation_t none = content.FindNearestPoI(*planet, {5, 100, 1285}, {2, 2, 2}, copy, true, true);
    EXPECT_TRUE(std::isinf(none.Angle) && none.Angle > 0);
    EXPECT_TRUE(std::isinf(none.Position.x) && std::isinf(none.Position.y) && std::isinf(none.Position.z));
    EXPECT_FALSE(content.GetTeleportTarget(*planet, {0, 0, 0}, {1, 1, 1}, 0).found);
    EXPECT_FALSE(content.FindPoI({1, 2, 3}));
}

TEST_F(ChunkContent, NoSpawnBoxesRefuseOnlyWhenAskedAndOnlyOnOverlap) {
    // x and z relative to the chunk's first cell (0, 1280), y absolute; the maximum is the end.
    content.noSpawnBoxes.push_back({-4, 100, 10, 4, 110, 20});
    struct Case {
        Terrain::Cell_t cell, size;
        bool test;
        bool refused;
    };
    // Cells are absolute, so z = 1295 is 15 relative to the chunk and lies within 10 to 20. The
    // planet is 32768 cells round, which turns x = 32766 into -2. In the last case z = 1300 is 20
    // relative, the end of the box, and so outside it.
    for (const Case& c : std::initializer_list<Case>{
             {{0, 105, 1295}, {1, 1, 1}, true, true},
             {{0, 105, 1295}, {1, 1, 1}, false, false},  // the test not asked for
             {{32766, 105, 1295}, {1, 1, 1}, true, true}, // x = -2 across the seam
             {{4, 105, 1295}, {3, 3, 3}, true, false},    // starts at the box's end
             {{1, 98, 1295}, {1, 2, 1}, true, false},     // ends where the box starts
             {{1, 98, 1295}, {1, 3, 1}, true, true},      // one cell layer shared
             {{1, 105, 1300}, {1, 1, 5}, true, false}})
        EXPECT_EQ(content.FindNearestPoI(*planet, c.cell, c.size, copy, false, c.test).Angle,
                  c.refused ? Terrain::ChunkContainerBase_t::kRefused : Terrain::ChunkContainerBase_t::kNoOpinion)
            << c.cell.x << "," << c.cell.y << "," << c.cell.z << " test " << c.test;
}

TEST_F(ChunkContent, PointsOfInterestAnswerInListOrder) {
    // The raw pointers stay usable for the checks because the list of shared pointers, which owns
    // the objects, outlives them. Position (5, 1285) lies in both boxes, (20, 1300) just in the
    // larger one.
    auto* refusing = new BoxPoI({0, 0, 1280}, {10, 0, 1290}, Terrain::ChunkContainerBase_t::kRefused);
    auto* near = new BoxPoI({0, 0, 1280}, {50, 0, 1330}, 1.5, "gate");
    content.pointsOfInterest = {SharedPointer<GeneratedPoI>(new BoxPoI({0, 0, 0}, {0, 0, 0}, 0)),
                                SharedPointer<GeneratedPoI>(refusing), SharedPointer<GeneratedPoI>(near)};
    // Covers the whole chunk up to height 1000, so both spawn queries below fall inside it.
    content.noSpawnBoxes.push_back({0, 0, 0, 128, 1000, 128});
    near->entries = {{1, 2, 3}, {4, 5, 6}};

    EXPECT_EQ(content.FindNearestPoI(*planet, {5, 70, 1285}, {1, 1, 1}, copy, true, true).Angle,
              Terrain::ChunkContainerBase_t::kRefused) << "the first opinion wins, a refusal too";
    // 42 is the chunk's instanceId, found through the section pointers of the copy.
    EXPECT_EQ(refusing->askedInstance, 42u);
    EXPECT_EQ(refusing->askedFlags, 1);
    const Terrain::SpawnLocation_t found = content.FindNearestPoI(*planet, {20, 70, 1300}, {1, 1, 1}, copy, false, true);
    EXPECT_EQ(found.Angle, 1.5) << "a point of interest's answer goes before the no-spawn boxes";
    EXPECT_EQ(found.Position, (VECTOR3<double>{20, 70, 1300}));

    // The first two points of interest have no name and report nothing found, so the search goes
    // on to the third.
    EXPECT_EQ(content.GetTeleportTarget(*planet, {0, 0, 0}, {1, 1, 1}, 0).name, "gate");
    // An entry must match in all three coordinates; (4, 5, 7) differs in z alone and finds
    // nothing.
    EXPECT_EQ(content.FindPoI({4, 5, 6}).get(), near);
    EXPECT_FALSE(content.FindPoI({4, 5, 7}));
}

} // namespace

// The big-chunk records of a planet chunk come from its content: the phase variants as its phase
// groups, copies of the model and spawn lists it links to; a chunk without content has none.
TEST(ChunkContainerPlanet, BigChunkRecordsThroughTheContent) {
    SectionContentPlanet planet;
    HandMadeBigChunk bigChunk(planet.Terrain(), [](int64_t, int64_t) { return uint16_t(1); },
                              [](int64_t, int64_t) { return uint16_t(0); });
    SharedMutex stripe;
    Terrain::ChunkContainer_t chunk{stripe, stripe};
    EXPECT_TRUE(planet.terrain->GetBigChunkRecordsC(chunk).empty()) << "no content: the pipeline's one group";
    // The chunk's shared pointer owns the content from the next line on; the raw pointer is kept
    // to reach the derived type's fields.
    auto* content = new ChunkContainerPlanet_t;
    chunk.content = SharedPointer<Terrain::ChunkContainerBase_t>(content);
    EXPECT_TRUE(planet.terrain->GetBigChunkRecordsA(chunk).empty()) << "not linked yet";
    EXPECT_TRUE(planet.terrain->GetBigChunkRecordsB(chunk).empty()) << "not linked yet";

    // The second list changes from unsigned to signed with the same bits, so ~uint64_t(0) comes
    // out as -1. A variant that leaves this list empty still yields a group.
    content->phaseVariants = {{{10}, {~uint64_t(0)}}, {{11}}};
    EXPECT_EQ(planet.terrain->GetBigChunkRecordsC(chunk), (std::vector<Terrain::PhaseGroup_t>{{{10}, {-1}}, {{11}}}));
    Terrain::BigChunkModelRecord_t model;
    model.rawData = {5, 5};
    bigChunk.record.chunkModelLists[3] = {model};
    bigChunk.record.chunkSpawnLists[3].resize(2);
    // The links are plain addresses of lists inside bigChunk.record, so the big chunk must outlive
    // their use. It is declared before the chunk and therefore destroyed after it.
    content->modelListLink = &bigChunk.record.chunkModelLists[3];
    content->spawnListLink = &bigChunk.record.chunkSpawnLists[3];
    const std::vector<Terrain::BigChunkModelRecord_t> models = planet.terrain->GetBigChunkRecordsB(chunk);
    ASSERT_EQ(models.size(), 1u);
    EXPECT_EQ(models[0].rawData, (std::vector<uint8_t>{5, 5}));
    EXPECT_EQ(planet.terrain->GetBigChunkRecordsA(chunk).size(), 2u);
}
