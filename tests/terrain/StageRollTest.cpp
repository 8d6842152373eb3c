// Stage rolls: the certain step, catching up on missed ticks, the early stage's chance, and the
// same stage for the same inputs.
#include "terrain/StageRoll.h"

#include <gtest/gtest.h>

#include <cmath>

#include "items/ItemDefinitions.h"
#include "items/ItemHandle.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainModel.h"
#include "terrain/WorldTick.h"
#include "tests/items/ItemTestSupport.h"
#include "tests/support/RecordingTerrainPlayers.h"
#include "tests/terrain/FlatTerrain.h"

namespace stage_roll_test {
namespace {

using Cell = TerrainRecords::Cell_t;

} // namespace

// The certain step is trunc((1 - r) / r + 1): at r = 0.05 that is 19 ticks, where 1 / r would
// give 20; a rate of 0 steps every tick.
TEST(StageRoll, CertainStep) {
    struct Case {
        double rate;
        uint64_t step;
    };
    for (const Case& c : std::initializer_list<Case>{{0.0, 1}, {1.0, 1}, {0.5, 2}, {0.125, 8}, {0.05, 19}, {0.1, 10}})
        EXPECT_EQ(StageRoll::CertainStep(c.rate), c.step) << c.rate;
}

// What a roll answers whatever its draw: no elapsed tick keeps the stage, full steps are gained
// for certain, the last stage is never passed.
TEST(StageRoll, CertainOutcomes) {
    struct Case {
        uint64_t now, start;
        uint8_t stage, count;
        double rate;
        uint8_t low, high; // the answer lies in [low, high]
    };
    const Cell cell{5, 60, -7};
    for (const Case& c : std::initializer_list<Case>{
             {40, 40, 1, 5, 0.125, 1, 1},  // no elapsed tick
             {47, 40, 0, 5, 0.125, 0, 1},  // 7 ticks: no full step, maybe the early one
             {48, 40, 0, 5, 0.125, 1, 2},  // 8 ticks: one full step
             {41, 40, 0, 10, 0.0, 1, 1},   // rate 0: one per tick, never early
             {43, 40, 2, 10, 0.0, 5, 5},
             {1000, 40, 0, 4, 0.125, 3, 3}, // far behind: the last stage
             {41, 40, 3, 4, 1.0, 3, 3},     // already last
             {41, 40, 9, 4, 0.5, 3, 3}}) {   // beyond the last: brought back to it
        for (uint64_t seed = 1; seed < 40; ++seed) {
            const uint8_t got = StageRoll::RollStageAt(c.now, cell, c.stage, c.count, c.rate, seed, c.now, c.start);
            EXPECT_GE(got, c.low) << c.now - c.start << " ticks from " << int(c.stage);
            EXPECT_LE(got, c.high) << c.now - c.start << " ticks from " << int(c.stage);
        }
    }
}

// The early stage comes with the chance that a success of the rate came in the elapsed ticks
// (1 - 0.875^7 after 7 ticks at 0.125); the same inputs always give the same stage, and the cell
// is one of the inputs.
TEST(StageRoll, EarlyStageChanceAndRepeatability) {
    constexpr int kTries = 4000;
    int early = 0, cellsDiffer = 0;
    for (int i = 0; i < kTries; ++i) {
        const uint64_t seed = 0xD1B54A32D192ED03ull * uint64_t(i + 1);
        const Cell cell{int64_t(i % 64), 70, int64_t(i / 64)};
        const uint8_t got = StageRoll::RollStageAt(107, cell, 0u, 5u, 0.125, seed, 107, 100);
        EXPECT_EQ(got, StageRoll::RollStageAt(107, cell, 0u, 5u, 0.125, seed, 107, 100));
        early += got == 1;
        cellsDiffer += got != StageRoll::RollStageAt(107, {cell.x, 71, cell.z}, 0, 5, 0.125, seed, 107, 100);
    }
    EXPECT_NEAR(double(early) / kTries, 1.0 - std::pow(0.875, 7.0), 0.03);
    EXPECT_GT(cellsDiffer, kTries / 10) << "neighbouring cells roll apart";
}

namespace {

struct GrowthTerrain final : FlatTerrain {
    GrowthTerrain() : Terrain("flat/", SpaceLocationKey{{1, 2, 3}, 4}, 77, true), FlatTerrain(true) { plain = true; }
};

// A chunk and its four neighbours loaded, with one plant model of four stages (the sample
// data's sapling: 120 s, so one stage per 40 s, 1/133 per tick) in its first phase copy.
struct PlantGrowth : ::testing::Test {
    ItemDataFixture items;
    RecordingTerrainPlayers host;
    SharedPointer<GrowthTerrain> terrain{new GrowthTerrain};
    BlockUpdateQueue queue;
    const TerrainModelPosition_t position = ModelPosition(20, 40, 20, 0);

    PlantGrowth() {
        terrain->SetSelf(SharedPointer<Terrain>(terrain));
        terrain->fileTickEvent = [](const SharedPointer<TickEvent>&, TIME) {};
        for (const Cell& c : {Cell{0, 0, 0}, Cell{-1, 0, 0}, Cell{128, 0, 0}, Cell{0, 0, -1}, Cell{0, 0, 128}})
            terrain->GetChunk(terrain->GetChunkKeyOfCell(c.x, c.z), {.load = true, .requireComplete = true});
        items.Load(R"(<item Name="Sapling" ID="925" Type="model"><growth Count="4" Duration="120"/></item>)");
        Terrain::ModelDesc_t model({}, ItemManager::GetItem(925), 0, 0, {});
        Copy().models.emplace(position, model);
        Copy().modelsSnapshot.emplace(position, model);
    }
    Terrain::PhaseChunkContainer_t& Copy() {
        return terrain->GetChunk({0, 0}, {.instanceId = Terrain::kOpenWorld})->phaseCopies.at(0);
    }
    uint32_t Stage() { return uint32_t((Copy().models.at(position).state >> 8) & 0xFF); }
    void Tick(int ms) {
        // Each tick its own clock, so that its random value changes.
        clockMs += ms;
        const int64_t now = clockMs;
        terrain->clock = [now] { return TIME::FromMilliseconds(now); };
        ASSERT_TRUE(WorldTick::DoWorldTick(*terrain, queue, WorldTick::kIntervalMs));
    }
    int64_t clockMs = 1000;
};

} // namespace

// A plant grows stage by stage in the world tick, never past its last stage; its first tick only
// starts the count.
TEST_F(PlantGrowth, StageByStageToTheLast) {
    const uint64_t first = terrain->worldTickCounter;
    Tick(300);
    EXPECT_EQ(Stage(), 0u) << "no missed ticks in the chunk's first tick";
    std::vector<uint32_t> seen{0};
    for (int i = 0; i < 2000 && Stage() < 3; ++i) {
        Tick(300);
        if (Stage() != seen.back())
            seen.push_back(Stage());
    }
    EXPECT_EQ(seen, (std::vector<uint32_t>{0, 1, 2, 3})) << "one stage at a time";
    EXPECT_GT(terrain->worldTickCounter - first, 20u) << "not all at once";
    for (int i = 0; i < 50; ++i)
        Tick(300);
    EXPECT_EQ(Stage(), 3u);
}

// A chunk that missed ticks catches up in one: 400 missed ticks at one stage per 133 are three
// stages for certain.
TEST_F(PlantGrowth, AChunkThatMissedTicksCatchesUp) {
    Tick(300);
    terrain->worldTickCounter += 400;
    Tick(300);
    EXPECT_EQ(Stage(), 3u);
}

}  // namespace stage_roll_test
