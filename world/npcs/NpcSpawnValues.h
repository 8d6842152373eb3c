#pragma once
// What an NPC's spawn gave it: its faction, health factor, power, level range, encounter and ties
// to its master. Set when the NPC is built or loaded and not changed after, so it needs no lock.
#include <cstdint>

/// The spawn values of one NPC.
struct NpcSpawnValues_t {
    uint64_t SpawnInfo = 0; // the faction
    double SpawnArg8 = 1.0; // the health factor
    uint32_t SpawnArg9 = 1000; // the power
    uint8_t MinLevel = 1;
    uint8_t MaxLevel = 50;
    int8_t LevelOffset = 0;
    uint64_t EncounterIndex = ~uint64_t(0); // within its terrain instance; ~0: none
    uint8_t MasterFlags = 0;                // NPC_t::MasterFlagBits
};
