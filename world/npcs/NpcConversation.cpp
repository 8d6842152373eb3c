// Conversations: which NPC a player talks to (the NPC its trade, training and dialogue requests
// address) and which players talk to an NPC.
#include "world/npcs/Npc.h"

#include "net/NetworkPeer.h"
#include "world/characters/CharacterBase.h"
#include "world/players/PlayerConversation.h"
#include "world/players/PlayerHandle.h"

void NPC_t::StartConversation(const SharedPointer<Player_t>& player, uint64_t npcId) {
    SharedPointer<NPC_t> npc = GetNPC(npcId);
    if (!player || !npc)
        return;
    std::vector<MutexBase*> locks = npc->LocksWith(PlayerAsCharacter(*player));
    MULTILOCK both{std::span<MutexBase* const>(locks)};
    npc->GetMutex().AssertHeld();
    PlayerAsPeer(*player).GetMutex().AssertHeld();
    if (npc->HealthFraction == 0.0 || PlayerAsPeer(*player).loginState.load() != ELoginState::InWorld || !TalksToNpc(*player, kNone))
        return;
    // The client names any id it likes: only an NPC in front of the player answers.
    if (!IsPlayerWithin(*player, npc->terrain_, npc->TerrainInstanceID, npc->Position, kConversationRange))
        return;
    npc->conversation.ConversationPartners.try_emplace(PlayerAsPeer(*player).GetPlayerId(), player);
    TalkToNpc(*player, npc->ID);
}

void NPC_t::EndConversation(const SharedPointer<Player_t>& player, uint64_t npcId) {
    SharedPointer<NPC_t> npc = GetNPC(npcId);
    if (!player || !npc)
        return;
    std::vector<MutexBase*> locks = npc->LocksWith(PlayerAsCharacter(*player));
    MULTILOCK both{std::span<MutexBase* const>(locks)};
    npc->GetMutex().AssertHeld();
    PlayerAsPeer(*player).GetMutex().AssertHeld();
    if (PlayerAsPeer(*player).loginState.load() == ELoginState::InWorld)
        StopTalking(*player);
    npc->conversation.ConversationPartners.erase(PlayerAsPeer(*player).GetPlayerId());
}
