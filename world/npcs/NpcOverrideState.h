#pragma once
// What quests changed of an NPC: its AI, its look and its flags, each of which an evade takes
// back. Held by the NPC as one record and guarded by the NPC's lock.
#include <cstdint>

/// The override record of one NPC: 1 where a quest changed that part, else 0.
struct NpcOverrideState_t {
    uint8_t AIOverridden = 0;
    uint8_t LookOverridden = 0;
    uint8_t FlagsOverridden = 0;
};
