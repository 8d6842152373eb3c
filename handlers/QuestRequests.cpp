/*
 * Decides for each quest request whether it runs here or goes to the server the player is linked
 * to, then hands local work to the installed QuestRequestHost. Requests about a single quest are
 * decided by the link, and information requests by the quest's source id too. A hand-in arrives as
 * a list of choices, gathered in the packet element by element before the quest is completed.
 */
#include "handlers/QuestRequests.h"

#include "core/Host.h"
#include "core/Mutex.h"
#include "net/NetworkPacket.h"
#include "net/PacketTypes.h"
#include "net/packets/PacketHandlers.h"
#include "net/packets/QuestPackets.h"
#include "handlers/RelayedRequests.h"
#include "quests/PlayerQuestState.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerRecordAccess.h"
#include "world/players/PlayerServerLinks.h"
#include "world/players/QuestRequestHost.h"

namespace {

// The information request goes to the linked server only for the quests of that server's
// source id; every other request goes there whenever the player is linked.
void QuestRequest(NetworkPacketQuestID& packet) {
    SharedPointer<Player_t> player = PeerAsPlayer(packet.GetPlayer());
    if (!player)
        return;
    // Held from the link check through the host call; accepting, aborting and sharing also receive
    // the lock object itself.
    LOCK lock(PlayerMutex(*player));
    const uint64_t linkedId = GetLinkedId(*player);
    const bool linked = linkedId != PlayerServerLinks_t::kNone;
    const QuestID_t key{packet.questId, packet.sourceId};
    QuestRequestHost& quests = Host<QuestRequestHost>::Get();
    namespace Type = Network::ReceivedType;
    if (packet.header.type == Type::QuestInformation) {
        // Linked to server 7, a player asking about a quest of source 7 is relayed, while one of
        // source 3 is answered here.
        if (linked && linkedId == packet.sourceId)
            RelayedToOtherServer(packet);
        else
            quests.SendQuestInfo(player, key);
        return;
    }
    if (linked) {
        // The relay's result is not used: a linked player's request ends here either way and is
        // not run on the home copy.
        RelayedToOtherServer(packet);
        return;
    }
    switch (packet.header.type) {
    case Type::AcceptQuest: quests.AcceptQuest(player, key, lock, false); break;
    case Type::AcceptQuestAgain: quests.AcceptQuest(player, key, lock, true); break;
    case Type::AbortQuest: quests.AbortQuest(player, key, lock, false); break;
    case Type::QuestQuery: quests.SwitchDisplayState(player, key); break;
    case Type::ShareQuest: quests.ShareQuest(player, key, lock); break;
    default: break;
    }
}

bool CompletionChoicesBegin(NetworkPacketCompleteQuest& packet) {
    packet.choices.reserve(size_t(packet.GetReceivedElementCount()));
    // True lets the elements be read; whether the hand-in is relayed is decided only in
    // CompleteQuest, after them.
    return true;
}

// The first choice for a key wins: the pairs (2, 5) and then (2, 9) leave 5 under key 2.
void CompletionChoice(NetworkPacketCompleteQuest& packet) { packet.choices.try_emplace(packet.choice[0], packet.choice[1]); }

// A hand-in of another source's quest is that server's, while the player is linked to it.
void CompleteQuest(NetworkPacketCompleteQuest& packet) {
    SharedPointer<Player_t> player = PeerAsPlayer(packet.GetPlayer());
    if (!player)
        return;
    {
        LOCK lock(PlayerMutex(*player));
        // The source id is compared before the link, so a quest of the player's own source is
        // completed here even while linked. One of another source is relayed when linked and
        // dropped otherwise.
        if (packet.sourceId != QuestStateOf(*player).GetQuestSourceId()) {
            if (GetLinkedId(*player) != PlayerServerLinks_t::kNone)
                RelayedToOtherServer(packet);
            return;
        }
    }
    // Called after the scope above has released the player's lock, unlike the calls in
    // QuestRequest.
    Host<QuestRequestHost>::Get().CompleteQuest(player, QuestID_t{packet.questId, packet.sourceId}, packet.value,
                                                packet.choices);
}

} // namespace

void RegisterQuestRequestHandlers() {
    PacketHandler<NetworkPacketQuestID>::handle = QuestRequest;
    MultiPacketHandler<NetworkPacketCompleteQuest>::before = CompletionChoicesBegin;
    MultiPacketHandler<NetworkPacketCompleteQuest>::perElement = CompletionChoice;
    MultiPacketHandler<NetworkPacketCompleteQuest>::after = CompleteQuest;
}
