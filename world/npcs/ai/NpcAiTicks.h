#pragma once
// The NPCs as the terrain's NPC tick reaches them: each NPC's think step and what the tick
// gathers of players and NPCs. server/Wiring.cpp installs it.
#include "terrain/NpcTick.h"

/// Safe for concurrent calls for different NPCs; each call takes the locks it names.
class NpcAiTicks final : public NpcTickHost {
public:
    /// NpcAiTick::DoTickInternal of the entry's NPC (nothing for another kind of chunk NPC).
    void TickNpc(Terrain& terrain, NpcTickEntry_t& entry, const NpcTickSnapshot_t& snapshot, TIME now,
                 uint64_t tickNumber) override;
    /// Whether the player is dead.
    void DescribePlayer(const Player_t& player, NpcTickPlayer_t& record) override;
    /// Whether the NPC is a corpse.
    void DescribeNpc(const ChunkNpc& npc, NpcTickNpc_t& record) override;
};
