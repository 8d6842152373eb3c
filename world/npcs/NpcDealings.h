#pragma once
// The NPCs of the world as the players' teachers and vendor repairs find them.
#include "world/players/NpcDealingsHost.h"

/// Safe for concurrent use; holds nothing.
class WorldNpcDealings final : public NpcDealingsHost {
public:
    Npc_t FindNpc(uint64_t npcId) override;
};
