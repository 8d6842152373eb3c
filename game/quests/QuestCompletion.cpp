// The hand-in of a quest: the check that it may be completed now, the items it takes, the
// rewards placed all or nothing, the completed record, currency, experience, achievements,
// phases, the quests that depend on it and the NPC the player talks to.
#include <cmath>
#include <memory>
#include <string>

#include "core/Host.h"
#include "core/Mutex.h"
#include "core/Random.h"
#include "game/quests/Quest.h"
#include "game/quests/QuestEnds.h"
#include "game/quests/QuestRequestSteps.h"
#include "game/quests/QuestRequests.h"
#include "game/quests/QuestRewards.h"
#include "items/Item.h"
#include "net/NetworkPacket.h"
#include "net/packets/PacketFactory.h"
#include "net/packets/ItemPackets.h"
#include "quests/GeneratedQuest.h"
#include "world/npcs/Npc.h"
#include "world/players/AtomicPlayerActions.h"
#include "world/players/Player.h"
#include "world/players/PlayerAchievements.h"
#include "world/players/PlayerExperience.h"
#include "world/players/PlayerHosts.h"
#include "world/players/PlayerPackets.h"

namespace {

constexpr int kCompletionQueue = 2;
constexpr uint8_t kLevelOfZero = 50; // a generated quest of level 0 rewards as level 50
constexpr uint64_t kCompletedState = 1;
constexpr uint64_t kFollowUpBit = uint64_t(1) << 24;
constexpr uint64_t kNoValue = ~uint64_t(0);
// Objectives that are optional, or parts of a combined objective, never hold up a completion.
constexpr uint64_t kNotHoldingUp = 0x01 | 0x10;
constexpr uint8_t kExperienceFromQuest = 1;
// The bags hold no room for what the quest hands out.
constexpr uint32_t kErrorNoRoom = 1100;

// What a completion gathered under the player's lock, to send once it is released.
struct Completion_t {
    QuestInventoryChange_t inventory;
    std::vector<InventoryItem_t> granted;
    std::vector<SharedPointer<NetworkPacket>> buffUpdates;
    AtomicPlayerActionParts parts;
    uint16_t phaseObjective = 0;
    uint32_t rewardLevel = 0;
};

// Steps 7 to 11: whether the quest may be completed, and its items taken and rewards placed. On
// a false answer nothing is left changed.
bool TakeItemsAndPlaceRewards(const SharedPointer<Player_t>& player, const QuestID_t& key, const GeneratedQuest& quest,
                              const SharedPointer<Quest>& definition, const QuestRewardChoices_t& choices,
                              XOrShift_RNG_64& rng, Completion_t& done) REQUIRES(player->GetMutex()) {
    PlayerQuestState_t& quests = *player->questState;
    AcceptedQuest_t* record = quests.FindAcceptedQuest(key);
    bool createdRecord = false;
    QuestItemTake_t take;
    if (record && record->IsStateActive()) {
        // Bytes of another size (an older definition, a hand-over) are fitted first, never read past.
        if (definition->FitProgress(record->progress))
            quests.changedQuests.insert(key);
        const std::optional<QuestItemTake_t> ready = CheckQuestComplete(*player, definition, key, record->progress);
        if (!ready)
            return false;
        take = *ready;
    } else {
        createdRecord = quests.InsertAcceptedQuest(key, AcceptedQuest_t{key, 0, {}, {}, {}}).second;
    }
    done.phaseObjective = take.phaseObjective;

    TakeCountedItems(*player, take, done.inventory);
    TakeQuestBoundItems(*player, key, done.inventory);
    const EQuestRewardResult placed =
        PlaceQuestRewards(*player, *definition, choices, rng, done.rewardLevel, done.inventory, done.granted);
    if (placed == EQuestRewardResult::Placed)
        return true;
    // Every slot gets its contents back. The client, which asked for the completion, hears that
    // the quest is still open (or, for bags without room, why): never a success.
    player->ApplyInventoryChanges(done.inventory.originals);
    done.inventory = {};
    done.granted.clear();
    if (createdRecord) {
        Host<PlayerQuestsHost>::Get().RemoveAcceptedQuest(player, quest, key.sourceId);
    } else if (const AcceptedQuest_t* held = quests.FindAcceptedQuest(key)) {
        NetworkPacket::Send(CreateQuestProgressPacket(player, key.questId, key.sourceId, held->state, held->progress),
                            PlayerAsPeer(player), kCompletionQueue);
    }
    if (placed == EQuestRewardResult::NoRoom)
        SendErrorCode(PlayerAsPeer(player), kErrorNoRoom, kCompletionQueue);
    return false;
}

} // namespace

void QuestRequests::CompleteQuest(const SharedPointer<Player_t>& player, const QuestID_t& key, uint64_t completionValue,
                                  const QuestRewardChoices_t& choices) {
    LOCK lock(player->GetMutex());
    if (key.sourceId != LocalQuestSourceId(*player))
        return;
    const GeneratedQuest* quest = Host<PlayerQuestsHost>::Get().GetGeneratedQuest(player, key);
    const SharedPointer<Quest> definition = quest ? Quest::GetQuest(quest->questId) : SharedPointer<Quest>();
    if (!definition)
        return;
    XOrShift_RNG_64 rng;
    if (CheckQuestAvailability(*player, *quest, *definition, key.sourceId) != 0)
        return;
    if (const AcceptedQuest_t* held = player->questState->FindAcceptedQuest(key)) {
        if (uint8_t(held->state) == kCompletedState)
            return;
        if (!held->IsStateActive() && !definition->completeWithoutAccepting)
            return;
    } else if (!definition->completeWithoutAccepting) {
        return;
    }

    Completion_t done;
    const uint32_t playerLevel = player->experienceRecord->level;
    const uint32_t questLevel = quest->level == 0 ? kLevelOfZero : uint32_t(quest->level);
    done.rewardLevel = std::min(questLevel, playerLevel);
    if (!TakeItemsAndPlaceRewards(player, key, *quest, definition, choices, rng, done))
        return;

    for (const InventoryItem_t& stack : done.granted)
        if (stack.item && stack.item->HasFlagBonus(stack.flags)) {
            SharedPointer<NetworkPacket> shown(new NetworkPacketItem(PacketIds_t{}, PlayerAsPeer(player), stack.id,
                                                                     stack.data, stack.flags, stack.count, 0,
                                                                     NetworkPacketItem::kLootRewardsBag, -1));
            NetworkPacket::Send(shown, PlayerAsPeer(player), kCompletionQueue);
        }

    AcceptedQuest_t& record = *player->questState->FindAcceptedQuest(key);
    player->questState->changedQuests.insert(key);
    record.state = kCompletedState + 256 * uint64_t(done.phaseObjective);
    if (completionValue != kNoValue) {
        record.state |= kFollowUpBit;
        for (int shift = 56; shift >= 0; shift -= 8)
            record.progress.push_back(uint8_t(completionValue >> shift));
    }
    AddCompletedQuest(*player, *definition);
    if (player->homeId != Player_t::kNone)
        done.parts.push_back(std::make_unique<PlayerActionSetQuestProgress>(key, record.state, record.progress, quest));
    done.buffUpdates = ReleaseQuestBuffs(player, key, false, done.parts);
    NetworkPacket::Send(CreateQuestProgressPacket(player, key.questId, key.sourceId, record.state, record.progress),
                        PlayerAsPeer(player), kCompletionQueue);

    const QuestRewardAmounts_t amounts = ComputeQuestRewardAmounts(done.rewardLevel, playerLevel,
                                                                   definition->experienceFactor,
                                                                   definition->currencyFactor);
    const std::string id = std::to_string(definition->id);
    if (amounts.currency != 0)
        PlayerAchievements::RaiseEvent(player, "QuestReward.Currency.Default", {}, double(amounts.currency), {}, 0,
                                       &done.parts);
    PlayerAchievements::RaiseEvent(player, "QuestCompleted:" + id + "_" + std::to_string(done.phaseObjective), {}, 0,
                                   {}, 0, &done.parts);
    PlayerAchievements::RaiseEvent(player, "QuestCompleted:" + id, {}, 0, {}, 0, &done.parts);
    PlayerAchievements::RaiseEvent(player, "QuestCompleted", {}, 0, {}, 0, &done.parts);

    SwitchEndPhases(player, *quest, *definition, key);
    RefreshAfterCompletion(player, key);

    const SharedPointer<NPC_t> npc = NPC_t::GetNPC(player->npcPartnerId);
    if (player->homeId != Player_t::kNone)
        player->MakeSetItemActions(done.parts, done.inventory.changed);
    if (amounts.currency != 0)
        AddCurrency(player, std::string(), amounts.currency, done.parts);
    // AddExperience sends the batch and lets the lock go.
    AddExperience(player, amounts.experience, ExperienceSource_t{definition->id, {}, kExperienceFromQuest, false}, lock,
                  done.parts, nullptr);
    if (lock.IsHeld())
        lock.Unlock();

    if (npc)
        ApplyHandInChange(definition, key, done.phaseObjective, player, npc);
    for (const SharedPointer<NetworkPacket>& update : done.buffUpdates)
        Entity::SendNetworkPacketToObservers(update, SharedPointer<Entity>(player));
    Player_t::SendInventoryUpdate(player, done.inventory.changed, true);
    NotifyQuestUpdated(player, definition, key.questId);
}
