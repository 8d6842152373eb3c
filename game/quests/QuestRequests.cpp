/*
 * Answers a player's quest requests: describing a quest with its relatives, accepting, aborting,
 * toggling how it is displayed, and offering it to the party. The requests that change or share a
 * quest expect the player's mutex to be held. Accepting, aborting and sharing also receive that
 * lock as a parameter: an early return leaves it held, while a full run releases it before
 * inventory updates, observer packets or other players' locks. Accepting and aborting alter the
 * items and the quest record first, then put both into one atomic player action if the player has
 * a home.
 */
#include "game/quests/QuestRequests.h"

#include <deque>
#include <set>

#include "core/Host.h"
#include "core/Mutex.h"
#include "game/quests/Quest.h"
#include "game/quests/QuestRequestSteps.h"
#include "game/quests/QuestRegistry.h"
#include "items/InstanceData.h"
#include "items/ItemDefinitions.h"
#include "items/ItemHandle.h"
#include "net/NetworkPacket.h"
#include "net/packets/PacketFactory.h"
#include "net/packets/QuestPackets.h"
#include "quests/GeneratedQuest.h"
#include "quests/QuestInfo.h"
#include "terrain/TerrainGeometry.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainHosts.h"
#include "terrain/TerrainTypes.h"
#include "world/players/AtomicPlayerActions.h"
#include "world/players/Chat.h"
#include "world/players/OnlinePlayers.h"
#include "world/players/Party.h"
#include "world/players/Player.h"
#include "world/players/PlayerHosts.h"
#include "world/players/PlayerPackets.h"

namespace {

constexpr int kQuestQueue = 2;
constexpr uint32_t kErrorNoRoomForQuestItems = 1100;
// Objectives of the scenario kind keep instances that abortion expires.
constexpr uint32_t kScenarioObjective = 19;
// Entity records of objectives (their flags share a bit with this) name the objectives whose
// scenario instances an abortion looks for.
constexpr uint64_t kObjectiveEntityFlags = 0x70;
// The progress state another source's quest is reported in once aborted here.
constexpr uint64_t kAbortedElsewhere = 5;
constexpr uint64_t kMarkedRemoved = 3;

// Values of the low byte of an accepted quest's state. Active and accepted form one pair that
// SwitchDisplayState flips between, shared and shared-shown the other. A completed quest can't be
// aborted, and one that is acceptable again passes AcceptQuest's state test.
enum : uint8_t {
    kStateActive = 0,
    kStateCompleted = 1,
    kStateAccepted = 4,
    kStateShared = 6,
    kStateSharedShown = 7,
    kStateAcceptableAgain = 9,
};

uint8_t StateByte(uint64_t state) { return uint8_t(state & 0xFF); }

void Send(const SharedPointer<Player_t>& player, const SharedPointer<NetworkPacket>& packet) {
    NetworkPacket::Send(packet, PlayerAsPeer(player), kQuestQueue);
}

void SendQuestIdPacket(const SharedPointer<Player_t>& player, int32_t type, const QuestID_t& key) {
    SharedPointer<NetworkPacketQuestID> packet(new NetworkPacketQuestID(PacketIds_t{}, PlayerAsPeer(player), type));
    packet->questId = key.questId;
    packet->sourceId = key.sourceId;
    packet->value = ~uint64_t(0);
    Send(player, packet);
}

// The player's generated quest of `key` and its definition; both empty when either is missing.
struct Resolved_t {
    const GeneratedQuest* quest = nullptr;
    SharedPointer<Quest> definition;
    explicit operator bool() const { return quest && definition; }
};
// Two ids are involved: the key leads to the generated quest, and that quest's own questId leads
// to the definition. The definition is held by a shared pointer, the generated quest only by a
// plain one.
Resolved_t Resolve(const SharedPointer<Player_t>& player, const QuestID_t& key) REQUIRES(player->GetMutex()) {
    Resolved_t r;
    r.quest = Host<PlayerQuestsHost>::Get().GetGeneratedQuest(player, key);
    if (r.quest)
        r.definition = Quest::GetQuest(r.quest->questId);
    return r;
}

void SendToObservers(const SharedPointer<Player_t>& player, const std::vector<SharedPointer<NetworkPacket>>& packets) {
    for (const SharedPointer<NetworkPacket>& packet : packets)
        Entity::SendNetworkPacketToObservers(packet, SharedPointer<Entity>(player));
}

// Counts the visit of the planet or station the player stands on, so that the visit objectives of
// a quest accepted there see it.
void CountVisitHere(Player_t& player) REQUIRES(player.GetMutex()) {
    // Without terrain, or on terrain of another type, no visit is counted. AcceptQuest calls this
    // once the record exists and before it copies the record's progress into the player action.
    const SharedPointer<Terrain>& terrain = player.positionRecord->terrain;
    if (!terrain)
        return;
    if (TerrainGeometry::TypeOf(*terrain) == TerrainTypes::kPlanet)
        player.VisitsPlanet(TerrainGeometry::LocationOf(*terrain));
    else if (TerrainGeometry::TypeOf(*terrain) == TerrainTypes::kStation)
        player.VisitsSpaceStation(TerrainGeometry::LocationOf(*terrain));
}

// The key ends in "name=", and the member's name is escaped because it becomes a parameter value
// inside the message.
void SendShareAnswer(const SharedPointer<Player_t>& sharer, const char* key, const std::string& memberName) {
    Chat::SendSystemMessage(sharer, std::string(key) + Chat::EscapeMessageParameter(memberName));
}

} // namespace

// Reads the quest's lists while serializing, so SendQuestInfo calls it with generatedLock held.
// The packet is built without a peer; the receiver is chosen on sending.
SharedPointer<NetworkPacketQuestInfo> CreateQuestInfoPacket(const GeneratedQuest& quest, uint64_t sourceId) {
    SharedPointer<NetworkPacketQuestInfo> packet(
        new NetworkPacketQuestInfo(PacketIds_t{}, {}, NetworkPacketQuestInfo::kType));
    packet->description = SerializeQuestParts(quest, NetworkPacketQuestInfo::kPartMask);
    packet->value = sourceId;
    return packet;
}

std::vector<uint64_t> QuestInfoWalk(const GeneratedQuest& quest) {
    // QuestDependents takes and releases linkLock before generatedLock is taken below, so the two
    // are never held together here.
    const std::vector<uint64_t> dependents = QuestDependents(quest.generatedId); // the link lock first
    QuestRegistry::Tables_t& tables = QuestRegistry::Tables();
    std::vector<uint64_t> walk;
    SHAREDLOCK lock(tables.generatedLock);
    // References, breadth-first. Each quest's references are queued only the first time it is
    // reached: a cycle of references ends, while a quest reached twice is described twice.
    std::deque<uint64_t> pending(quest.preQuests.begin(), quest.preQuests.end());
    // Limits expansion, not listing. If quest 1 requires 2 and 2 requires 1, the walk from 1 gives
    // 2, 1, 2: the second visit to 2 is listed but queues no more ids. An id without a record is
    // skipped.
    std::set<uint64_t> expanded;
    while (!pending.empty()) {
        const uint64_t id = pending.front();
        pending.pop_front();
        const auto referenced = tables.generated.find(id);
        if (referenced == tables.generated.end())
            continue;
        if (expanded.insert(id).second)
            pending.insert(pending.end(), referenced->second.preQuests.begin(), referenced->second.preQuests.end());
        walk.push_back(id);
    }
    // Dependents, each once.
    for (const uint64_t id : dependents)
        if (tables.generated.contains(id))
            walk.push_back(id);
    return walk;
}

void QuestRequests::SendQuestInfo(const SharedPointer<Player_t>& player, const QuestID_t& key) {
    const GeneratedQuest* quest = Host<PlayerQuestsHost>::Get().GetGeneratedQuest(player, key);
    if (!quest)
        return;
    // The walk returns ids rather than pointers because the lock is released in between; each id
    // is looked up again and skipped if it is gone. The requested quest goes last, after its
    // relatives, and sending starts only when the lock is free.
    const std::vector<uint64_t> walk = QuestInfoWalk(*quest);
    std::vector<SharedPointer<NetworkPacketQuestInfo>> packets;
    {
        // Unique generation may rebuild a record's lists meanwhile: they are read under the lock.
        QuestRegistry::Tables_t& tables = QuestRegistry::Tables();
        SHAREDLOCK lock(tables.generatedLock);
        for (const uint64_t id : walk)
            if (const auto related = tables.generated.find(id); related != tables.generated.end())
                packets.push_back(CreateQuestInfoPacket(related->second, key.sourceId));
        packets.push_back(CreateQuestInfoPacket(*quest, key.sourceId));
    }
    for (const SharedPointer<NetworkPacketQuestInfo>& packet : packets)
        Send(player, packet);
}

// With shared set, this files an offer: the record gets the shared state and no items are handed
// out. Otherwise the quest is accepted and its items are placed before the record is written, so
// that a full bag leaves no record behind.
void QuestRequests::AcceptQuest(const SharedPointer<Player_t>& player, const QuestID_t& key, Lockable& lock,
                                bool shared) {
    player->GetMutex().AssertHeld();
    const Resolved_t resolved = Resolve(player, key);
    if (!resolved)
        return;
    const Quest& definition = *resolved.definition;
    PlayerQuestState_t& quests = *player->questState;
    if (const AcceptedQuest_t* held = quests.FindAcceptedQuest(key)) {
        const uint8_t state = StateByte(held->state);
        const bool again = state == kStateAcceptableAgain;
        // An offer may replace only a quest in state 9. A real acceptance also goes through from
        // an offer, state 6 or 7, but not from state 0, 1 or 4.
        if (shared ? !again : !(again || state == kStateShared || state == kStateSharedShown))
            return;
    }
    const uint64_t newState = shared ? kStateShared : kStateAccepted;
    if (CheckQuestAvailability(*player, *resolved.quest, definition, key.sourceId) != 0)
        return;

    std::vector<uint8_t> progress = definition.InitialProgress();
    QuestInventoryChange_t change;
    if (!shared) {
        const std::vector<uint64_t> items = ItemsGivenOnAcceptance(*player, resolved.definition, key, progress);
        bool allPlaced = true;
        for (const uint64_t itemId : items) {
            InventoryItem_t::DataList tag;
            tag.push_back(std::make_unique<InventoryItemQuestID>(key.questId, key.sourceId));
            InventoryItem_t stack(itemId, InventoryItem_t::SerializeData(tag), 0, 1, ItemManager::GetItem(itemId));
            // A stack that is not empty afterwards did not fit completely. The remaining items are
            // still tried, and the contents saved in change.originals then undo all the placements
            // together.
            player->PlaceItemInInventory(stack, change.changed, &change.originals);
            allPlaced = allPlaced && stack.IsEmpty();
        }
        if (!allPlaced) {
            SendErrorCode(PlayerAsPeer(player), kErrorNoRoomForQuestItems, kQuestQueue);
            player->ApplyInventoryChanges(change.originals);
            return;
        }
    }

    // When the key is already held, the existing record comes back and the new values, initial
    // progress included, are not used.
    auto [record, inserted] = quests.InsertAcceptedQuest(key, AcceptedQuest_t{key, newState, progress, {}, {}});
    if (!inserted) {
        record->state = newState; // accepted again: the progress it had stays, fitted to the objectives
        definition.FitProgress(record->progress);
    }
    SendQuestIdPacket(player, shared ? Network::ReceivedType::AcceptQuestAgain : Network::ReceivedType::AcceptQuest,
                      key);
    CountVisitHere(*player);
    if (player->homeId != Player_t::kNone) {
        AtomicPlayerActionParts parts;
        // Quest state and changed slots travel in the same action, so the items given and the
        // record that explains them are not sent apart.
        parts.push_back(std::make_unique<PlayerActionSetQuestProgress>(key, record->state, record->progress,
                                                                       resolved.quest));
        player->MakeSetItemActions(parts, change.changed);
        SendAtomicPlayerAction(player, std::move(parts));
    }
    Player_t::SendRelatedQuestProgress(key, player, true);
    lock.Unlock();
    Player_t::SendInventoryUpdate(player, change.changed, true);
}

void QuestRequests::AbortQuest(const SharedPointer<Player_t>& player, const QuestID_t& key, Lockable& lock,
                               bool force) {
    player->GetMutex().AssertHeld();
    const Resolved_t resolved = Resolve(player, key);
    if (!resolved || (!force && !resolved.definition->canBeAborted))
        return;
    const Quest& definition = *resolved.definition;
    const AcceptedQuest_t* held = player->questState->FindAcceptedQuest(key);
    // A completed record stays as it is, even when force is set; force only overrides
    // canBeAborted.
    if (!held || StateByte(held->state) == kStateCompleted)
        return;

    QuestInventoryChange_t change;
    TakeAbortedQuestItems(*player, key, definition, change);
    // The generated quest stays valid: registry records are never removed, and a copy held by the
    // record is kept alive here while the record goes.
    SharedPointer<const GeneratedQuest> keepCopy = held->generatedQuest;
    const GeneratedQuest& quest = *resolved.quest;
    // The record behind held goes away here, so held must not be read after this call.
    Host<PlayerQuestsHost>::Get().RemoveAcceptedQuest(player, quest, key.sourceId);
    Player_t::SendRelatedQuestProgress(key, player, true);

    if (key.sourceId == LocalQuestSourceId(*player)) {
        // Several entities can name one objective, and only the first flagged one is used. Flagged
        // entities for objectives 2, 2 and 3 lead to checks at i = 0 and i = 2. The flag test
        // comes first, so an unflagged entity does not use up its objective.
        std::set<uint64_t> objectivesSeen;
        for (size_t i = 0; i < quest.entities.size(); ++i) {
            const GeneratedQuest::QuestObjective_t& entity = quest.entities[i];
            if (!(entity.flags & kObjectiveEntityFlags) || !objectivesSeen.insert(entity.objective).second)
                continue;
            if (entity.objective < definition.objectives.size() &&
                definition.objectives[size_t(entity.objective)]->GetType() == kScenarioObjective)
                Host<QuestScenarioInstancesHost>::Get().ExpireScenarioInstances(
                    player, quest, i, GetScenarioLocalizationKey(key.questId, uint16_t(entity.objective)), lock);
        }
    } else if (!definition.unique) {
        // Reached only for a quest of another source; unless the quest is unique, the client is
        // told with empty progress.
        Send(player, CreateQuestProgressPacket(player, key.questId, key.sourceId, kAbortedElsewhere, {}));
    }

    AtomicPlayerActionParts parts;
    const std::vector<SharedPointer<NetworkPacket>> buffUpdates = ReleaseQuestBuffs(player, key, true, parts);
    if (player->homeId != Player_t::kNone) {
        // The record is already gone, so the action carries the removal marker with empty progress
        // and no quest.
        parts.push_back(std::make_unique<PlayerActionSetQuestProgress>(key, kMarkedRemoved, std::vector<uint8_t>{},
                                                                       nullptr));
        player->MakeSetItemActions(parts, change.changed);
        SendAtomicPlayerAction(player, std::move(parts));
    }
    // Worked out before unlocking, since reading the player's source id requires the lock.
    // NotifyQuestUpdated comes after it because its job takes the same lock.
    const bool local = key.sourceId == LocalQuestSourceId(*player);
    lock.Unlock();
    SendToObservers(player, buffUpdates);
    Player_t::SendInventoryUpdate(player, change.changed, true);
    if (local)
        NotifyQuestUpdated(player, resolved.definition, key.questId);
}

void QuestRequests::SwitchDisplayState(const SharedPointer<Player_t>& player, const QuestID_t& key) {
    player->GetMutex().AssertHeld();
    PlayerQuestState_t& quests = *player->questState;
    // Noted before the lookup, so the key is marked as changed even if no record exists or its
    // state has no counterpart.
    quests.changedQuests.insert(key);
    AcceptedQuest_t* record = quests.FindAcceptedQuest(key);
    if (!record)
        return;
    switch (record->state) {
    case kStateActive: record->state = kStateAccepted; break;
    case kStateAccepted: record->state = kStateActive; break;
    case kStateShared: record->state = kStateSharedShown; break;
    case kStateSharedShown: record->state = kStateShared; break;
    default: return;
    }
    SendQuestIdPacket(player, Network::ReceivedType::QuestQuery, key);
}

void QuestRequests::ShareQuest(const SharedPointer<Player_t>& player, const QuestID_t& key, Lockable& lock) {
    player->GetMutex().AssertHeld();
    if (key.sourceId != LocalQuestSourceId(*player))
        return;
    const GeneratedQuest* quest = Quest::GetGeneratedQuest(key.questId);
    const SharedPointer<Quest> definition = quest ? Quest::GetQuest(quest->questId) : SharedPointer<Quest>();
    if (!definition)
        return;
    const AcceptedQuest_t* held = player->questState->FindAcceptedQuest(key);
    if (!held || !held->IsStateActive())
        return;
    const SharedPointer<Party> party = player->social.party;
    if (!party)
        return;
    // Read while the sharer is still locked. The lock is then released because each member is
    // locked below, and two members sharing at once could otherwise wait for each other.
    const uint64_t sharerId = player->characterId;
    lock.Unlock();
    std::map<uint64_t, Party::Member_t> members;
    {
        LOCK stripe(party->GetMutex());
        // The copy lets the party's lock go before any member's is taken, and its shared pointers
        // keep the members alive during the loop.
        members = party->members;
    }
    for (const auto& [memberId, entry] : members) {
        const SharedPointer<Player_t>& member = entry.player;
        if (memberId == sharerId || !member)
            continue;
        LOCK memberLock(member->GetMutex());
        const std::string name = member->nameRecord->name;
        if (member->IsInCombat() || member->presence.despawnCount != 0) {
            SendShareAnswer(player, "ShareQuest|name=", name);
            SendShareAnswer(player, "ShareQuestBusy|name=", name);
            continue;
        }
        // Each member holds the quest under their own source id, so the lookup, the availability
        // test and the offer use this one instead of the sharer's.
        const uint64_t memberSource = LocalQuestSourceId(*member);
        if (const AcceptedQuest_t* theirs = member->questState->FindAcceptedQuest({key.questId, memberSource})) {
            const uint8_t state = StateByte(theirs->state);
            if (theirs->IsStateActive()) {
                SendShareAnswer(player, "ShareQuestIsActive|name=", name);
                continue;
            }
            if (state == kStateCompleted) {
                SendShareAnswer(player, "ShareQuestIsCompleted|name=", name);
                continue;
            }
            // A member with an open offer, state 6 or 7, may get another. Any other state left at
            // this point is passed over without a message to the sharer.
            if (state != kStateShared && state != kStateSharedShown)
                continue;
        }
        if (CheckQuestAvailability(*member, *quest, *definition, memberSource) != 0) {
            SendShareAnswer(player, "ShareQuestRequirementsNotMet|name=", name);
            continue;
        }
        SharedPointer<NetworkPacketShareQuest> offer(new NetworkPacketShareQuest(
            GetPlayerAddressedIds(member.get()), PlayerAsPeer(member), NetworkPacketShareQuest::kType));
        // Only an offer goes out, and the member's quest records are not touched here. It names
        // the sharer by character id.
        offer->values = {key.questId, memberSource, sharerId};
        Send(member, offer);
        SendShareAnswer(player, "ShareQuest|name=", name);
    }
}
