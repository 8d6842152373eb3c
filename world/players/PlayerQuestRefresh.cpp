// The client's copy of the character: everything the server holds of it, sent at login and after
// a quest-phase change, and the walk over the quests related to one quest.
#include <algorithm>
#include <deque>
#include <optional>
#include <set>
#include <unordered_set>
#include <vector>

#include "core/Host.h"
#include "items/Item.h"
#include "net/NetworkPacket.h"
#include "net/packets/CharacterInfoPackets.h"
#include "net/packets/ItemPackets.h"
#include "world/players/AtomicPlayerActions.h"
#include "world/players/Player.h"
#include "world/players/PlayerHosts.h"
#include "world/players/PlayerPackets.h"
#include "world/players/PlayerQuestRefresh.h"

namespace {

constexpr int kRefreshQueue = 2;
// The character event that carries the experience: the bonus pool in the high half, the
// experience within the level in the low half.
constexpr uint8_t kEventExperience = 34;

constexpr uint8_t kQuestCompleted = 1;
constexpr uint8_t kQuestAvailableAgain = 9;
constexpr uint64_t kQuestMarkedRemoved = 3;
// A completed record that names its follow-up quest in its last eight progress bytes.
constexpr uint64_t kFollowUpBit = uint64_t(1) << 24;

uint8_t StateByte(const AcceptedQuest_t& record) { return uint8_t(record.state & 0xFF); }

std::optional<uint64_t> FollowUpQuest(const AcceptedQuest_t& record) {
    if (StateByte(record) != kQuestCompleted || !(record.state & kFollowUpBit) || record.progress.size() < 8)
        return std::nullopt;
    uint64_t id = 0;
    for (auto byte = record.progress.end() - 8; byte != record.progress.end(); ++byte)
        id = id << 8 | *byte;
    return id;
}

void Send(const SharedPointer<Player_t>& player, const SharedPointer<NetworkPacket>& packet) {
    NetworkPacket::Send(packet, SharedPointer<NetworkPeer>(player), kRefreshQueue);
}

// The ids of an unordered set, ascending: the client gets them in a stable order.
std::vector<uint64_t> Ascending(const std::unordered_set<uint64_t>& ids) {
    std::vector<uint64_t> sorted(ids.begin(), ids.end());
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

// Types 62 and 113: one element per learned id.
template <class Packet>
SharedPointer<NetworkPacket> LearnedIds(const SharedPointer<Player_t>& player, const std::unordered_set<uint64_t>& ids)
    REQUIRES(player->GetMutex()) {
    const std::vector<uint64_t> sorted = Ascending(ids);
    SharedPointer<Packet> packet(
        new Packet(PacketIds_t{}, SharedPointer<NetworkPeer>(player), Packet::kType, uint32_t(sorted.size())));
    packet->headerValue = player->characterId;
    for (const uint64_t id : sorted) {
        packet->id = id;
        packet->AddElement();
    }
    return packet;
}

// The accepted quests' progress, their related quests, and the keys of this server's quests that
// were marked removed. The records are looked up again per key: what a quest host sends may
// change the map.
std::vector<QuestID_t> SendAcceptedQuests(const SharedPointer<Player_t>& player) REQUIRES(player->GetMutex()) {
    QuestRefreshHost& refresh = Host<QuestRefreshHost>::Get();
    std::vector<QuestID_t> keys;
    for (const auto& [key, record] : player->questState->acceptedQuests)
        keys.push_back(key);
    std::vector<QuestID_t> removed;
    for (const QuestID_t& key : keys) {
        const auto& accepted = player->questState->acceptedQuests;
        const auto found = accepted.find(key);
        if (found == accepted.end())
            continue;
        const AcceptedQuest_t& record = found->second;
        bool sendOwn = true;
        if (StateByte(record) == kQuestCompleted) {
            const std::optional<uint64_t> followUp = FollowUpQuest(record);
            if (followUp) {
                const auto next = accepted.find(QuestID_t{*followUp, key.sourceId});
                if (next != accepted.end() && StateByte(next->second) == kQuestCompleted)
                    continue; // the follow-up speaks for the chain
            } else {
                sendOwn = false;
            }
        }
        const uint64_t state = record.state;
        if (sendOwn && StateByte(record) == kQuestAvailableAgain) {
            if (const GeneratedQuest* quest = Host<PlayerQuestsHost>::Get().GetGeneratedQuest(player, key))
                refresh.SendQuestProgress(player, *quest, key.sourceId, false);
        } else if (sendOwn) {
            Send(player, CreateQuestProgressPacket(player, key.questId, key.sourceId, state, record.progress));
        }
        Player_t::SendRelatedQuestProgress(key, player, false);
        if (key.sourceId == player->linkNumber && state == kQuestMarkedRemoved)
            removed.push_back(key);
    }
    return removed;
}

} // namespace

void Player_t::UpdateQuestPhases(const SharedPointer<Player_t>& player) {
    SendInventory(player);

    const PlayerExperience_t& experience = *player->experienceRecord;
    SharedPointer<NetworkPacketCharacterEvent> event(new NetworkPacketCharacterEvent(
        GetPlayerAddressedIds(player.get()), SharedPointer<NetworkPeer>(player), NetworkPacketCharacterEvent::kType, 1));
    event->eventCode = kEventExperience;
    event->value = uint64_t(experience.restedExperience) << 32 | experience.experience;
    event->AddElement();
    Send(player, event);

    for (const QuestID_t& key : SendAcceptedQuests(player))
        if (const GeneratedQuest* quest = Host<QuestRefreshHost>::Get().FindGeneratedQuest(key.questId))
            Host<PlayerQuestsHost>::Get().RemoveAcceptedQuest(player, *quest, key.sourceId);
    Host<QuestRefreshHost>::Get().ReevaluateQuests(player);

    const PlayerProfessionState_t& crafts = *player->professionState;
    SharedPointer<NetworkPacketProfessionSkill> professions(
        new NetworkPacketProfessionSkill(PacketIds_t{}, SharedPointer<NetworkPeer>(player),
                                         NetworkPacketProfessionSkill::kType, uint32_t(crafts.professions.size())));
    professions->headerValue = player->characterId;
    for (const auto& [id, skill] : crafts.professions) {
        professions->professionId = id;
        professions->skill = {skill.skill, skill.level};
        professions->AddElement();
    }
    Send(player, professions);
    Send(player, LearnedIds<NetworkPacketRecipeLearned>(player, crafts.learnedRecipes));
    Send(player, LearnedIds<NetworkPacketAbilityLearned>(player, player->abilityState->learnedAbilities));

    for (const auto& [weaponType, ranks] : player->abilityState->talentPoints)
        if (const ItemWeapon::WeaponType_t* type = ItemWeapon::GetWeaponType(weaponType))
            Send(player, CreateTalentRanksPacket(player, type->index, ranks));

    AtomicPlayerActionParts parts;
    if (SharedPointer<NetworkPacketBuff> buffs = Entity::CreateBuffListNetworkPacket(SharedPointer<Entity>(player), parts))
        Send(player, buffs);
    if (player->homeId != kNone && !parts.empty())
        SendAtomicPlayerAction(player, std::move(parts));

    for (const auto& [name, amount] : player->inventory->currencies)
        Send(player, CreateCurrencyPacket(player, amount, name));
    SendWeaponExperience(player, player, true);
}

void UpdatePendingQuestPhases(const SharedPointer<Player_t>& player) {
    player->GetMutex().AssertHeld();
    if (!player->presence.phaseUpdatePending)
        return;
    player->presence.phaseUpdatePending = false;
    Player_t::UpdateQuestPhases(player);
}

void Player_t::SendRelatedQuestProgress(const QuestID_t& key, const SharedPointer<Player_t>& player, bool flag) {
    QuestRefreshHost& refresh = Host<QuestRefreshHost>::Get();
    PlayerQuestsHost& quests = Host<PlayerQuestsHost>::Get();
    // References, breadth-first. A quest reached again is sent again, but its references are
    // queued only the first time: a cycle between generated quests ends.
    std::deque<uint64_t> pending{key.questId};
    std::set<uint64_t> expanded;
    while (!pending.empty()) {
        const uint64_t id = pending.front();
        pending.pop_front();
        const GeneratedQuest* quest = quests.GetGeneratedQuest(player, QuestID_t{id, key.sourceId});
        if (!quest)
            continue;
        refresh.SendQuestProgress(player, *quest, key.sourceId, flag);
        if (expanded.insert(id).second)
            for (const uint64_t referenced : refresh.ReferencedQuests(*quest))
                pending.push_back(referenced);
    }

    // Dependents, each once; only this server's quests have them.
    if (key.sourceId != player->linkNumber)
        return;
    pending = {key.questId};
    std::set<uint64_t> visited{key.questId};
    while (!pending.empty()) {
        const uint64_t id = pending.front();
        pending.pop_front();
        for (const uint64_t dependent : refresh.DependentQuests(id)) {
            if (!visited.insert(dependent).second)
                continue;
            if (const GeneratedQuest* quest = refresh.FindGeneratedQuest(dependent))
                refresh.SendQuestProgress(player, *quest, key.sourceId, flag);
            pending.push_back(dependent);
        }
    }
}
