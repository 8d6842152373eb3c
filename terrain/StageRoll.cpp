// Stage rolls of the world tick.
#include "terrain/StageRoll.h"

#include <array>
#include <cmath>
#include <random>

#include "terrain/Terrain.h"
#include "terrain/WorldTick.h"

namespace StageRoll {

uint64_t CertainStep(double rate) {
    if (rate == 0.0)
        return 1;
    // (1 - r) / r + 1, not 1 / r: the two part ways where 1 / r is a whole number that the
    // division misses by a rounding (r = 0.05 gives 19 here, 20 there).
    const double step = (1.0 - rate) / rate + 1.0;
    // Written as a negation so that a NaN rate ends here too. The result 0 means no stage is
    // certain; a rate of 2 gives 0.5 and truncates to 0 as well.
    if (!(step >= 0.0))
        return 0;
    // The bound is 2^64, the first double too large for uint64_t. Converting it would be
    // undefined, so very small rates saturate.
    if (step >= 18446744073709551616.0)
        return UINT64_MAX;
    return uint64_t(step);
}

uint32_t RollStageAt(uint64_t now, const TerrainRecords::Cell_t& cell, uint32_t stage, uint32_t count, double rate,
                     uint64_t seedA, uint64_t seedB, uint64_t startTick) {
    // startTick must not lie after now, because the unsigned difference would wrap to a huge count
    // of ticks.
    const uint64_t elapsed = now - startTick;
    if (elapsed == 0)
        return stage;
    if (count == 0)
        return stage;
    const uint32_t last = count - 1;
    if (stage >= last)
        return last;
    const uint64_t step = CertainStep(rate);
    const double q = rate == 0.0 ? 1.0 : 1.0 - rate;
    // A rate of 0.125 gives step 8, so 20 ticks make n = 2 certain stages. A step of 0 must not
    // reach the division.
    const uint64_t n = step == 0 ? 0 : elapsed / step;
    // Past this return n is below 2^32, so the sum for `reached` cannot overflow.
    if (n >= uint64_t(last - stage))
        return last;

    auto hi = [](uint64_t v) { return uint32_t(v >> 32); };
    auto lo = [](uint64_t v) { return uint32_t(v); };
    // The order and repetition of these words are part of the seed: changing either changes the
    // stages rolled from the same inputs.
    const std::array<uint32_t, 20> words{
        hi(seedA),           lo(seedA),           hi(seedA),           lo(seedA),           hi(seedA),
        lo(seedA),           hi(seedA),           lo(seedA),           hi(seedA),           lo(seedA),
        hi(seedB),           lo(seedB),           hi(seedB),           lo(seedB),           hi(uint64_t(cell.x)),
        lo(uint64_t(cell.x)), hi(uint64_t(cell.y)), lo(uint64_t(cell.y)), hi(uint64_t(cell.z)), lo(uint64_t(cell.z))};
    std::seed_seq sequence(words.begin(), words.end());
    std::mt19937_64 engine(sequence);
    engine.discard(5);
    // The chance of at least one success in the elapsed ticks: 20 ticks at 0.125 give 1 -
    // 0.875^20, about 0.93.
    const double p = 1.0 - std::pow(q, double(elapsed));
    const double u = double(engine()) * 0x1p-64;
    const uint64_t reached = uint64_t(stage) + n + (p >= u ? 1 : 0);
    return reached < last ? uint32_t(reached) : last;
}

} // namespace StageRoll

uint8_t RollStage(const Terrain& terrain, const TerrainRecords::Cell_t& cell, uint8_t stage, uint8_t count,
                  double rate, uint64_t seedA, uint64_t seedB, uint64_t startTick) {
    // The narrowing loses nothing: the result is either `stage` or at most count - 1, and both fit
    // in 8 bits.
    return uint8_t(StageRoll::RollStageAt(terrain.worldTickCounter, cell, stage, count, rate, seedA, seedB, startTick));
}

uint32_t WorldTick::RollGrowthStage(const Terrain&, const TerrainRecords::Cell_t& cell, uint32_t stage, uint32_t count,
                                    double probability, uint64_t random, uint64_t worldTick, uint64_t lastWorldTick) {
    return StageRoll::RollStageAt(worldTick, cell, stage, count, probability, random, worldTick, lastWorldTick);
}
