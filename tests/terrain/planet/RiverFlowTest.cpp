/*
 * Checks the river flow grid at three levels: the normals read from its heights, single droplets
 * stepped by hand, and whole seeded simulations. Droplets write what they deposit into the grid
 * they step over, so the tests read their results from the grid's flow cells. Grids start flat
 * unless heights are set, and a droplet sharing a grid with an earlier one sees its deposits.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "terrain/planet/RiverFlow.h"

namespace {

/// A grid whose height falls by one per column (water runs towards +x), sources everywhere.
RiverFlowGrid SlopedGrid(uint32_t columns, uint32_t rows) {
    RiverFlowGrid grid(columns, rows);
    for (int64_t x = 0; x < columns; ++x)
        for (int64_t z = 0; z < int64_t(rows) + 2; ++z) {
            // With 16 columns the heights run from 16 down to 1, so the wrap from column 15 to
            // column 0 is a cliff; slope checks need a column away from it.
            grid.Height(x, z) = float(columns - x);
            grid.Source(x, z) = 1;
        }
    return grid;
}

TEST(RiverFlow, NormalsFollowTheSlopeAndFlatGroundIsLevel) {
    RiverFlowGrid flat(16, 8);
    EXPECT_EQ(flat.GetNormal(3, 4), (VECTOR3<double>{0, 1, 0}));
    EXPECT_EQ(flat.GetNormal(3, 0), (VECTOR3<double>{0, 1, 0})) << "a border row has fewer quadrants";
    const RiverFlowGrid sloped = SlopedGrid(16, 8);
    // One down per column gives the direction (1, 1, 0), which normalised is sqrt(0.5) in x and y.
    // Column -11 wraps to -11 + 16 = 5.
    const VECTOR3<double> n = sloped.GetNormal(5, 4);
    EXPECT_NEAR(n.x, std::sqrt(0.5), 1e-12) << "downhill is +x";
    EXPECT_NEAR(n.y, std::sqrt(0.5), 1e-12);
    EXPECT_EQ(n.z, 0);
    EXPECT_EQ(sloped.GetNormal(-11, 4), n) << "x wraps";
}

TEST(RiverFlow, DropletsOnFlatGroundSinksBordersAndTheSeam) {
    RiverFlowGrid flat(16, 8);
    RiverDroplet resting;
    resting.x = 3;
    resting.z = 4;
    int moves = 0;
    while (resting.Step(flat))
        ++moves;
    EXPECT_EQ(moves, 2001) << "it stays on its cell until its steps run out";
    EXPECT_EQ(resting.x, 3);
    EXPECT_GT(flat.Flow(3, 4).waterSum, 800.0f);
    EXPECT_EQ(flat.Flow(3, 4).flowSumX, 0.0f);

    RiverFlowGrid sink(16, 8);
    sink.Height(3, 4) = -1.2676506e30f;
    RiverDroplet swallowed;
    swallowed.x = 3;
    swallowed.z = 4;
    EXPECT_FALSE(swallowed.Step(sink));
    EXPECT_EQ(sink.Flow(3, 4).waterSum, 0.0f) << "a sink takes no deposit";

    RiverFlowGrid open(16, 8);
    // Rows 1 to 8 are surface and row 9 is border. The step that goes past it still returns true;
    // only the next call reports the end.
    RiverDroplet leaving;
    leaving.x = 3;
    leaving.z = 8;
    leaving.velocityZ = 1;
    EXPECT_TRUE(leaving.Step(open)); // to z 9.41: the border row
    EXPECT_TRUE(leaving.Step(open)); // leaves the grid
    EXPECT_FALSE(leaving.Step(open));

    // Reuses the open grid: the earlier droplet moved along z from column 3, so water in column 15
    // comes from this one.
    RiverDroplet seam;
    seam.x = 0.5;
    seam.z = 4;
    seam.velocityX = -1;
    EXPECT_TRUE(seam.Step(open));
    EXPECT_TRUE(seam.Step(open)) << "across the x edge it goes on";
    EXPECT_GT(open.Flow(15, 4).waterSum, 0.0f);
}

TEST(RiverFlow, SimulationRepeatsAndNeedsSources) {
    RiverFlowGrid dry = SlopedGrid(128, 64);
    for (uint8_t& source : dry.sources)
        source = 0;
    dry.SimulateFlow(5);
    for (size_t i = 0; i < dry.heights.size(); ++i) {
        const RiverFlowState cell = dry.Flow(i);
        ASSERT_TRUE(cell.water == 0 && cell.flowX == 0 && cell.flowZ == 0 && cell.waterSum == 0);
    }

    // Identical grids, so any difference comes from the seed alone.
    RiverFlowGrid a = SlopedGrid(128, 64), b = SlopedGrid(128, 64), c = SlopedGrid(128, 64);
    a.SimulateFlow(0);
    b.SimulateFlow(1);
    c.SimulateFlow(2);
    size_t wet = 0;
    double flowX = 0;
    for (size_t i = 0; i < a.heights.size(); ++i) {
        ASSERT_EQ(a.Flow(i).water, b.Flow(i).water) << "seed 0 runs as seed 1";
        ASSERT_EQ(a.Flow(i).flowX, b.Flow(i).flowX);
        wet += a.Flow(i).water > 0;
        flowX += a.Flow(i).flowX;
    }
    EXPECT_GT(wet, 0u);
    EXPECT_GT(flowX, 0) << "water flows downhill";
    bool differs = false;
    for (size_t i = 0; i < a.heights.size(); ++i)
        differs = differs || a.Flow(i).waterSum != c.Flow(i).waterSum;
    EXPECT_TRUE(differs) << "another seed starts droplets elsewhere";
}

} // namespace
