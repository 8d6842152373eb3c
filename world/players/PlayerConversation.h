#pragma once
// Which NPC a player talks to: the player's side of a conversation (the NPC keeps its partners
// in its own record). The caller holds the player's lock in each of these; they are compiled
// where the class is complete, so they check the lock when they run instead of at the call.
#include <cstdint>

#include "world/players/PlayerHandle.h"

/// The NPC the player talks to; all ones when none. The caller holds the player's lock.
uint64_t GetNpcPartner(const Player_t& player);

/// Whether the player talks to NPC `npcId`. The caller holds the player's lock.
bool TalksToNpc(const Player_t& player, uint64_t npcId);

/// The player stops talking to NPC `npcId`; one that talks to another NPC, or to none, is left
/// as it is. The caller holds the player's lock.
void ForgetNpcPartner(Player_t& player, uint64_t npcId);

/// The player talks to NPC `npcId` from now on. The caller holds the player's lock.
void TalkToNpc(Player_t& player, uint64_t npcId);

/// The player talks to no NPC any more. The caller holds the player's lock.
void StopTalking(Player_t& player);
