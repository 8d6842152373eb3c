#pragma once
// An NPC's life record: its think-step clock, its lifetime and corpse counter, its respawn
// delay and what may hold the respawn back, and its despawn request. Held by the NPC as one
// record and guarded by the NPC's lock.
#include <cstdint>
#include <map>
#include <optional>
#include <utility>

/// The life record of one NPC.
struct NpcLifeState_t {
    /// The terrain's NPC tick number of the NPC's last think step (a count, not a time).
    std::optional<uint64_t> LastTickTime;
    /// Think steps taken.
    uint32_t AITickCount = 0;
    /// Ticks of limited life, or of the corpse; unset until a tick starts it.
    std::optional<int32_t> TickCounter{0};
    /// Ticks left in which the NPC does not aggro.
    int32_t Countdown = 0;
    uint32_t Lifetime = 1200;
    uint32_t RespawnDelay = 2400;
    uint8_t DespawnPermanent = 0;
    /// Whether quest objectives protect the corpse's respawn: 0 not known yet, 1 some, 2 none.
    int32_t QuestProtection = 0;
    /// The protecting objectives, (generated quest id, objective index) → their quest flags.
    std::map<std::pair<uint64_t, uint16_t>, uint16_t> ProtectingObjectives;

    /// The counter, 0 while unset or negative.
    int32_t GetTickCounter() const { return TickCounter && *TickCounter >= 0 ? *TickCounter : 0; }
    bool IsLifetimeOver() const { return uint32_t(GetTickCounter()) >= Lifetime; }
    /// Starts the counter at `start` when unset, then adds `ticks`, limited to 2147483647.
    void AdvanceTickCounter(int32_t start, int32_t ticks);
    /// RespawnDelay × max(1, (25 − players) × 4 / 25), truncated.
    uint32_t GetRespawnDelay(uint32_t playersNearby) const;
};
