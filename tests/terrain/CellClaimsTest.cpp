// The purge of occupied-cell claims: NPCs that left the world give their cells back, with the
// handles the claims held; NPCs still in the world keep theirs.
#include <gtest/gtest.h>

#include "terrain/TerrainChunk.h"
#include "tests/terrain/FakeChunkNpc.h"

namespace {

// Purges the same claims twice, first with all three NPCs in the world, then after 1 and 3 have
// left: one cell drops from two holders to one, the other from one to none.
TEST(CellClaimsPurge, NpcsOutOfTheWorldLoseTheirCellsAndHandles) {
    TerrainRecords::PhaseChunkContainer_t copy;
    SharedPointer<FakeChunkNpc> gone(new FakeChunkNpc(1, {0, 0, 0})), staying(new FakeChunkNpc(2, {0, 0, 0}));
    WeakPointer<FakeChunkNpc> goneWeak(gone);
    const TerrainRecords::PhaseChunkContainer_t::CellClaimKey_t shared{2, 0, 2}, alone{4, 0, 4};
    ASSERT_TRUE(copy.ClaimCell(shared, SharedPointer<ChunkNpc>(gone), false));
    // The second claimant of a held cell passes true where the first passed false; both then count
    // as holders, listed as 1, 2.
    ASSERT_TRUE(copy.ClaimCell(shared, SharedPointer<ChunkNpc>(staying), true));
    SharedPointer<FakeChunkNpc> third(new FakeChunkNpc(3, {0, 0, 0}));
    ASSERT_TRUE(copy.ClaimCell(alone, SharedPointer<ChunkNpc>(third), false));

    copy.PurgeCellClaims();
    EXPECT_EQ(copy.GetCellClaimants(shared), (std::vector<uint64_t>{1, 2})) << "all still in the world";

    gone->inWorld = false;
    third->inWorld = false;
    // Drops the test's own handle, so only the claim can still keep NPC 1 alive and the weak
    // pointer below shows whether the purge let go. NPC 3 stays referenced by third, so its claim
    // must go because of inWorld alone.
    gone = {};
    copy.PurgeCellClaims();
    EXPECT_EQ(copy.GetCellClaimants(shared), (std::vector<uint64_t>{2}));
    EXPECT_TRUE(copy.GetCellClaimants(alone).empty()) << "a cell without holders is gone";
    EXPECT_FALSE(goneWeak.Lock()) << "the claim's handle went with it";
    SharedPointer<FakeChunkNpc> next(new FakeChunkNpc(4, {0, 0, 0}));
    EXPECT_TRUE(copy.ClaimCell(alone, SharedPointer<ChunkNpc>(next), false)) << "free for the next NPC";
    // 2 and 4 are the ids of the NPCs that still hold cells here.
    copy.ReleaseCellClaim(2);
    copy.ReleaseCellClaim(4);
}

} // namespace
