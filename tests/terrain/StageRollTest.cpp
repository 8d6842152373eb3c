// Stage rolls: the certain step, catching up on missed ticks, the early stage's chance, and the
// same stage for the same inputs.
#include "terrain/StageRoll.h"

#include <gtest/gtest.h>

#include <cmath>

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
