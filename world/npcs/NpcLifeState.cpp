/*
 * Computes the saturating tick counter and the crowd-dependent respawn delay.
 */
#include "world/npcs/NpcLifeState.h"

#include <algorithm>
#include <cstdint>

void NpcLifeState_t::AdvanceTickCounter(int32_t start, int32_t ticks) {
    // The 64-bit sum cannot overflow before the limit applies.
    int64_t value = TickCounter ? *TickCounter : start;
    TickCounter = int32_t(std::min<int64_t>(value + ticks, INT32_MAX));
}

uint32_t NpcLifeState_t::GetRespawnDelay(uint32_t playersNearby) const {
    // No players give factor 4, 10 give 2.4, 19 or more give 1.
    double factor = std::max(1.0, (25.0 - double(playersNearby)) * 4.0 / 25.0);
    return uint32_t(double(RespawnDelay) * factor);
}
