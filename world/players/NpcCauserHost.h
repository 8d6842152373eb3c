#pragma once
// The NPCs that applied the buffs a player's saved state names. The NPCs build on the players,
// so they are reached through this host, which the composition root installs.
#include <cstdint>

#include "core/SharedPointer.h"

class Entity;

/// Safe for concurrent calls; takes the NPC registry's lock only.
class NpcCauserHost {
public:
    virtual ~NpcCauserHost() = default;
    /// The registered NPC of that id; empty when there is none.
    virtual SharedPointer<Entity> FindNpc(uint64_t npcId) = 0;
};
