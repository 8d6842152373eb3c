#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "terrain/BlockData.h"
#include "terrain/TerrainChunk.h"
#include "terrain/TerrainChunkAccess.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainSection.h"
#include "terrain/TerrainModel.h"

#include "terrain/TerrainRecords.h"
#include "tests/world/npcs/pathfinding/PathTestSupport.h"
#include "tests/world/npcs/pathfinding/SharedTerrainSuite.h"

using namespace Pathfinding;
using namespace PathTest;

namespace {

constexpr char kRayCastTerrainFolder[] = "region-ray-cast-test-terrain/";
// The casts only read: one terrain for the suite, generated once.
class RegionRayCastTest : public SharedTerrainSuite<kRayCastTerrainFolder> {
protected:
    /// A cast over the chunks from key `first` to key `last`.
    RegionRayCast Cast(const TerrainRecords::ChunkKey_t& first, const TerrainRecords::ChunkKey_t& last) {
        first_ = first;
        last_ = last;
        return RegionRayCast(terrain, first_, last_, phases_, TerrainRecords::kOpenWorld, NoPlayer(), time_);
    }

    /// Solid cells are whole boxes; every call is recorded.
    BlockBoxCallback_t SolidCells() {
        return [this](const Terrain*, const TerrainRecords::Cell_t& cell, const TerrainRecords::BlockDataType& block,
                      const TerrainRecords::ModelInfo_t* model, const SharedPointer<Player_t>&, TIME,
                      std::vector<CollisionAABB>& out) {
            calls.push_back(cell);
            EXPECT_EQ(model, nullptr);
            if (block != 0)
                out.push_back({{double(cell.x) * 0.5 + 0.25, double(cell.y) * 0.5 + 0.25, double(cell.z) * 0.5 + 0.25},
                               {0.25, 0.25, 0.25}});
        };
    }

    std::vector<TerrainRecords::Cell_t> calls;
    TerrainRecords::Cell_t hitCell{-1, -1, -1};
    uint8_t hitFlag = 0xFF;
    TerrainRecords::BlockDataType hitBlock = 0xFFFFFFFF;

private:
    TerrainRecords::ChunkKey_t first_, last_;
    TerrainRecords::PhaseSet_t phases_;
    TIME time_;
};

} // namespace

TEST_F(RegionRayCastTest, OutsideTheRegion) {
    // Beyond the region on x: -1 without a single callback; outputs untouched.
    const RegionRayCast cast = Cast({0, 0}, {0, 0});
    EXPECT_EQ(cast(CollisionRay<double>({300, 4.25, 1.25}, {1, 0, 0}), 0, 10, SolidCells(), hitCell, hitFlag, hitBlock),
              -1.0);
    EXPECT_EQ(cast(CollisionRay<double>({1.25, 4.25, -30}, {0, 0, -1}), 0, 10, SolidCells(), hitCell, hitFlag,
                   hitBlock),
              -1.0);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(hitFlag, 0xFF);
}

TEST_F(RegionRayCastTest, HitsAndMisses) {
    const RegionRayCast cast = Cast({0, 0}, {0, 0});
    // Straight down onto the floor (top at 4.0): hit after 2 units, through the top face.
    EXPECT_EQ(cast(CollisionRay<double>({1.25, 6.0, 1.25}, {0, -1, 0}), 0, 10, SolidCells(), hitCell, hitFlag, hitBlock),
              2.0);
    EXPECT_EQ(hitCell, (TerrainRecords::Cell_t{2, 7, 2}));
    EXPECT_EQ(hitFlag, FaceY);
    EXPECT_EQ(hitBlock, TestGround::kStone);

    // Over free space: tMax, outputs untouched.
    hitFlag = 0xFF;
    EXPECT_EQ(cast(CollisionRay<double>({1.25, 6.0, 1.25}, {1, 0, 0}), 0, 5, SolidCells(), hitCell, hitFlag, hitBlock),
              5.0);
    EXPECT_EQ(hitFlag, 0xFF);

    // tMin = tMax: the cells of one point, here exactly one.
    calls.clear();
    EXPECT_EQ(cast(CollisionRay<double>({1.25, 6.0, 1.25}, {1, 0, 0}), 3, 3, SolidCells(), hitCell, hitFlag, hitBlock),
              3.0);
    EXPECT_EQ(calls, (std::vector<TerrainRecords::Cell_t>{{8, 12, 2}}));

    // Starting inside the floor: the hit is recorded, the answer is 0.
    EXPECT_EQ(cast(CollisionRay<double>({1.25, 3.75, 1.25}, {1, 0, 0}), 0, 2, SolidCells(), hitCell, hitFlag, hitBlock),
              0.0);
    EXPECT_EQ(hitCell.y, 7);
    EXPECT_EQ(hitFlag, FaceX);
}

TEST_F(RegionRayCastTest, UnloadedCellsAreFree) {
    // The region spans chunks 0 and 64; chunk 64 (cells 128 and on) is not loaded. A ray inside
    // the floor from x = 70 towards -x meets the first loaded cell at x = 64.
    const RegionRayCast cast = Cast({0, 0}, {64, 0});
    EXPECT_EQ(cast(CollisionRay<double>({70, 3.75, 1.25}, {-1, 0, 0}), 0, 20, SolidCells(), hitCell, hitFlag, hitBlock),
              6.0);
    EXPECT_EQ(hitCell, (TerrainRecords::Cell_t{127, 7, 2}));
    EXPECT_EQ(hitFlag, FaceX);
    for (const TerrainRecords::Cell_t& cell : calls)
        EXPECT_LT(cell.x, 128);
}

TEST_F(RegionRayCastTest, EqualDistancesKeepTheFirstHit) {
    // Every cell names the same box: each hit lies at the same distance, and the first cell asked
    // stays the recorded one.
    const RegionRayCast cast = Cast({0, 0}, {0, 0});
    auto sameBox = [this](const Terrain*, const TerrainRecords::Cell_t& cell, const TerrainRecords::BlockDataType&,
                          const TerrainRecords::ModelInfo_t*, const SharedPointer<Player_t>&, TIME,
                          std::vector<CollisionAABB>& out) {
        calls.push_back(cell);
        out.push_back({{5.25, 6.25, 1.25}, {0.25, 0.25, 0.25}});
    };
    EXPECT_EQ(cast(CollisionRay<double>({1.25, 6.25, 1.25}, {1, 0, 0}), 0, 10, sameBox, hitCell, hitFlag, hitBlock),
              3.75);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(hitCell, calls.front());
}

TEST_F(RegionRayCastTest, EmptyCallbackThrows) {
    const RegionRayCast cast = Cast({0, 0}, {0, 0});
    EXPECT_THROW(cast(CollisionRay<double>({1.25, 6.0, 1.25}, {0, -1, 0}), 0, 10, BlockBoxCallback_t(), hitCell,
                      hitFlag, hitBlock),
                 std::bad_function_call);
}

TEST_F(RegionRayCastTest, OneCallPerModelOfACell) {
    // Cell (100, 20, 100), in the air and away from every other test's rays, holds three models,
    // as model placement leaves them; only the second model names a box (the whole cell).
    const TerrainRecords::Cell_t covered{100, 20, 100};
    {
        TerrainRecords::ChunkContainer_t* chunk = TerrainChunkAccess::GetChunkAtCell(terrain, covered.x, covered.z, {});
        ASSERT_NE(chunk, nullptr);
        TerrainRecords::Section_t& section = chunk->GetPhaseCopy({})->sections[0];
        const TerrainRecords::LocalCell_t local = TerrainRecords::LocalCellOf(covered);
        if (section.modelIndex.count(local) == 0) {
            TerrainRecords::MakeBrickDense(section, TerrainRecords::BrickIndexOf(local))[TerrainRecords::GetCellIndexInBrick(local)] |=
                TerrainBlock::kModelFlag;
            for (uint32_t anchor : {0x00000000u, 0x00000001u, 0x00000100u})
                section.modelIndex.emplace(local, TerrainRecords::ModelIndexEntry_t{anchor, 1, 0});
        }
    }

    std::map<int64_t, std::vector<int64_t>> anchorsByX; // -1 for a call about the block
    auto byModel = [&](const Terrain*, const TerrainRecords::Cell_t& cell, const TerrainRecords::BlockDataType&,
                       const TerrainRecords::ModelInfo_t* model, const SharedPointer<Player_t>&, TIME,
                       std::vector<CollisionAABB>& out) {
        EXPECT_EQ(cell.y, covered.y);
        EXPECT_EQ(cell.z, covered.z);
        anchorsByX[cell.x].push_back(model ? int64_t(model->entry.anchor) : -1);
        if (model && model->entry.anchor == 0x00000001)
            out.push_back({{double(cell.x) * 0.5 + 0.25, double(cell.y) * 0.5 + 0.25, double(cell.z) * 0.5 + 0.25},
                           {0.25, 0.25, 0.25}});
    };
    // Along x through cells 98 to 101 of that row: the model cell is asked three times, each
    // with its own record, the free cells once each without a model.
    const RegionRayCast cast = Cast({0, 0}, {0, 0});
    EXPECT_EQ(cast(CollisionRay<double>({49.0, 10.25, 50.25}, {1, 0, 0}), 0, 2, byModel, hitCell, hitFlag, hitBlock),
              1.0);
    EXPECT_EQ(hitCell, covered);
    EXPECT_EQ(hitFlag, FaceX);
    EXPECT_TRUE(hitBlock & TerrainBlock::kModelFlag);
    std::vector<int64_t>& models = anchorsByX[100];
    std::sort(models.begin(), models.end());
    EXPECT_EQ(anchorsByX, (std::map<int64_t, std::vector<int64_t>>{
                              {98, {-1}}, {99, {-1}}, {100, {0x0, 0x1, 0x100}}, {101, {-1}}}));
}
