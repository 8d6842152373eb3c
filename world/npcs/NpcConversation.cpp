// Conversations: which NPC a player talks to (the NPC its trade, training and dialogue requests
// address) and which players talk to an NPC.
#include "world/npcs/Npc.h"
#include "world/players/Player.h"
#include "world/players/PlayerConversation.h"

void NPC_t::StartConversation(const SharedPointer<Player_t>& player, uint64_t npcId) {
    SharedPointer<NPC_t> npc = GetNPC(npcId);
    if (!player || !npc)
        return;
    std::vector<MutexBase*> locks = npc->LocksWith(*player);
    MULTILOCK both{std::span<MutexBase* const>(locks)};
    npc->GetMutex().AssertHeld();
    player->GetMutex().AssertHeld();
    if (npc->HealthFraction == 0.0 || player->loginState.load() != ELoginState::InWorld || !TalksToNpc(*player, kNone))
        return;
    // The client names any id it likes: only an NPC in front of the player answers.
    if (!IsPlayerWithin(*player, npc->terrain_, npc->TerrainInstanceID, npc->Position, kConversationRange))
        return;
    npc->conversation.ConversationPartners.try_emplace(player->characterId, player);
    TalkToNpc(*player, npc->ID);
}

void NPC_t::EndConversation(const SharedPointer<Player_t>& player, uint64_t npcId) {
    SharedPointer<NPC_t> npc = GetNPC(npcId);
    if (!player || !npc)
        return;
    std::vector<MutexBase*> locks = npc->LocksWith(*player);
    MULTILOCK both{std::span<MutexBase* const>(locks)};
    npc->GetMutex().AssertHeld();
    player->GetMutex().AssertHeld();
    if (player->loginState.load() == ELoginState::InWorld)
        StopTalking(*player);
    npc->conversation.ConversationPartners.erase(player->characterId);
}
