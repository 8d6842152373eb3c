#pragma once
// An NPC's interaction record: the world object or the block it is busy with and how it uses
// it. Held by the NPC as one record and guarded by the NPC's lock; the interaction rules of the
// character change it.
#include <cstdint>

#include "core/Vector.h"

/// The interaction record of one NPC.
struct NpcInteractionState_t {
    uint64_t InteractionObjectID = ~uint64_t(0); // none
    uint8_t InteractionType = 0;
    VECTOR3<int64_t> InteractionBlock{-1, -1, -1}; // {-1, -1, -1}: none
};
