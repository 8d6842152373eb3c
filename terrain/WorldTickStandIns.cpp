// The world tick's calls into the special blocks and the growth of plants, until those rules exist.
#include "terrain/WorldTick.h"

// Stand-in (subsystem 11): no cell has special blocks yet, so no cell asks to stay active.
bool WorldTick::RunSpecialBlockStep(WorldTickPass_t&, const TerrainRecords::Cell_t&, TerrainRecords::BlockDataType) {
    return false;
}

// Stand-in (subsystem 11): no special blocks wait for insertion yet.
void WorldTick::DrainSpecialBlocks(Terrain&) {}

// Stand-in (subsystem 11): plants keep their stage until the timed stage roll exists.
uint32_t WorldTick::RollGrowthStage(const Terrain&, const TerrainRecords::Cell_t&, uint32_t stage, uint32_t, double,
                                    uint64_t, uint64_t, uint64_t) {
    return stage;
}
