#pragma once
// The NPC a player deals with, as the teachers and the vendor repairs read it. The NPCs live above
// the player code: world/npcs implements this host and its installer installs it; tests install
// the same implementation or a fake with ScopedHost.
#include <cstdint>

#include "core/SharedPointer.h"

class AI_Base;
class Entity;

class NpcDealingsHost {
public:
    /// An NPC in the world: its entity (whose lock guards it) and its AI definition (empty when
    /// it has none). Definitions never change once loaded.
    struct Npc_t {
        SharedPointer<Entity> npc;
        SharedPointer<const AI_Base> ai;
    };
    virtual ~NpcDealingsHost() = default;
    /// NPC `npcId` with its AI definition; an empty entity when no such NPC is in the world.
    /// Takes the NPC's lock briefly; the caller holds no NPC's lock. Any thread.
    virtual Npc_t FindNpc(uint64_t npcId) = 0;
};
