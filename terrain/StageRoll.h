#pragma once
// Stages that things in a terrain reach with time (growing plant models, leaves whose log is
// gone): rolled from the world-tick count and the cell, so the same inputs always give the same
// stage and a chunk that missed ticks catches up in one roll.
#include <cstdint>

#include "terrain/TerrainRecords.h"

class Terrain;

namespace StageRoll {

/// Ticks after which one stage is reached for certain at `rate` per tick: trunc((1 - rate) / rate
/// + 1), 1 for rate 0. The world tick's growth and the leaves' decay both step by it.
uint64_t CertainStep(double rate);

/// The stage reached at tick `now` by a thing at `cell` that was at `stage` (of `count` stages,
/// the last count - 1) at `startTick`, advancing at `rate` per tick: one stage every
/// CertainStep(rate) ticks, and one more early with the chance that a success of `rate` came in
/// the elapsed ticks, drawn from an MT19937-64 seeded from `seedA`, `seedB` and the cell. `stage`
/// itself when no tick passed; never above count - 1 (nor below `stage`).
uint32_t RollStageAt(uint64_t now, const TerrainRecords::Cell_t& cell, uint32_t stage, uint32_t count, double rate,
                     uint64_t seedA, uint64_t seedB, uint64_t startTick);

} // namespace StageRoll

/// RollStageAt at the terrain's worldTickCounter. Called from the world tick, which alone
/// advances the counter.
uint8_t RollStage(const Terrain& terrain, const TerrainRecords::Cell_t& cell, uint8_t stage, uint8_t count,
                  double rate, uint64_t seedA, uint64_t seedB, uint64_t startTick);

// The growth stage of a plant model or of leaves whose log is gone is WorldTick::RollGrowthStage
// (terrain/WorldTick.h): RollStageAt at the world tick, seeded with the tick's random value and
// the tick count, from the chunk's last tick.
