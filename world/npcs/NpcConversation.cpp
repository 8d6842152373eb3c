// Conversations: which NPC a player talks to (the NPC its trade, training and dialogue requests
// address) and which players talk to an NPC.
#include "world/npcs/Npc.h"
#include "world/players/Player.h"

void NPC_t::StartConversation(const SharedPointer<Player_t>& player, uint64_t npcId) {
    SharedPointer<NPC_t> npc = GetNPC(npcId);
    if (!player || !npc)
        return;
    std::vector<MutexBase*> locks = npc->LocksWith(*player);
    MULTILOCK both{std::span<MutexBase* const>(locks)};
    if (npc->HealthFraction == 0.0 || player->loginState.load() != ELoginState::InWorld ||
        player->npcPartnerId != kNone)
        return;
    // The client names any id it likes: only an NPC in front of the player answers.
    if (!IsPlayerWithin(*player, npc->terrain_, npc->TerrainInstanceID, npc->Position, kConversationRange))
        return;
    npc->ConversationPartners.try_emplace(player->characterId, player);
    player->npcPartnerId = npc->ID;
}

void NPC_t::EndConversation(const SharedPointer<Player_t>& player, uint64_t npcId) {
    SharedPointer<NPC_t> npc = GetNPC(npcId);
    if (!player || !npc)
        return;
    std::vector<MutexBase*> locks = npc->LocksWith(*player);
    MULTILOCK both{std::span<MutexBase* const>(locks)};
    if (player->loginState.load() == ELoginState::InWorld)
        player->npcPartnerId = kNone;
    npc->ConversationPartners.erase(player->characterId);
}
