#pragma once
// Which NPC a player talks to: the player's side of a conversation (the NPC keeps its partners
// in its own record).
#include <cstdint>

#include "world/players/Player.h"

/// Whether the player talks to NPC `npcId`. The caller holds the player's lock.
inline bool TalksToNpc(const Player_t& player, uint64_t npcId) REQUIRES_SHARED(player.GetMutex()) {
    return player.npcPartnerId == npcId;
}

/// The player stops talking to NPC `npcId`; one that talks to another NPC, or to none, is left
/// as it is. The caller holds the player's lock.
inline void ForgetNpcPartner(Player_t& player, uint64_t npcId) REQUIRES(player.GetMutex()) {
    if (player.npcPartnerId == npcId)
        player.npcPartnerId = Player_t::kNone;
}

/// The player talks to NPC `npcId` from now on. The caller holds the player's lock.
inline void TalkToNpc(Player_t& player, uint64_t npcId) REQUIRES(player.GetMutex()) { player.npcPartnerId = npcId; }

/// The player talks to no NPC any more. The caller holds the player's lock.
inline void StopTalking(Player_t& player) REQUIRES(player.GetMutex()) { player.npcPartnerId = Player_t::kNone; }
