/*
 * Carries out the steps that accepting, handing in and aborting a quest are built from: which
 * items to give or take, which buffs to release, and which completed quests, phases and dependents
 * to update. Items leave the bags in two stages, a count per slot and then a removal per slot,
 * with the changes noted in the caller's QuestInventoryChange_t. For a hand-in, CheckQuestComplete
 * makes the per-slot list and TakeCountedItems uses it up, so the bags must not change in between.
 */
#include "game/quests/QuestRequestSteps.h"

#include <algorithm>
#include <deque>

#include "core/Host.h"
#include "game/quests/PlayerQuestProgress.h"
#include "game/quests/Quest.h"
#include "game/quests/QuestObjective.h"
#include "game/quests/QuestProgressView.h"
#include "game/quests/QuestRefresh.h"
#include "game/quests/QuestRegistry.h"
#include "items/InstanceData.h"
#include "net/NetworkPacket.h"
#include "net/packets/CombatPackets.h"
#include "quests/GeneratedQuest.h"
#include "rules/Buff.h"
#include "world/characters/CharacterBuff.h"
#include "world/players/Player.h"
#include "world/players/PlayerHosts.h"

namespace {

// Objectives that are optional, or parts of a combined objective, never hold up a hand-in.
constexpr uint64_t kNeverHoldsUp = ObjectiveOptional | ObjectiveCombinedPart;
constexpr uint64_t kReservationKey = 1;

// Counts the stacks `filter` accepts in the bags and takes them from their slots.
void TakeMatchingItems(Player_t& player, const Player_t::ItemFilter& filter, QuestInventoryChange_t& change)
    REQUIRES(player.GetMutex()) {
    Player_t::ItemReservations counted;
    // The count finishes before the first removal, so no slot changes while the filter is still
    // running over the bags.
    player.CountItems(filter, ~uint64_t(0), counted, Player_t::SearchBags, kReservationKey, {}, {});
    for (const auto& [position, byKey] : counted)
        if (const auto mine = byKey.find(kReservationKey); mine != byKey.end() && mine->second > 0)
            player.TakeItemFromSlot(position.x, position.y, mine->second, change.changed, &change.originals);
}

// Whether `stack` carries a tag of quest `key`: with an objective (`withObjective`), or of the
// quest alone (`alone`).
bool TaggedFor(const InventoryItem_t& stack, const QuestID_t& key, bool withObjective, bool alone) {
    for (const auto& record : InventoryItem_t::DeserializeData(stack.data)) {
        // A record with an objective tag is settled in this branch even when withObjective is
        // false; it never reaches the quest-only test. The source id must match too, so the same
        // quest under another source keeps its items.
        if (const auto* tagged = dynamic_cast<const InventoryItemQuestIDAndObjective*>(record.get())) {
            if (withObjective && tagged->questId == key.questId && tagged->sourceId == key.sourceId)
                return true;
        } else if (const auto* quested = dynamic_cast<const InventoryItemQuestID*>(record.get())) {
            if (alone && quested->questId == key.questId && quested->sourceId == key.sourceId)
                return true;
        }
    }
    return false;
}

// The progress bytes from `offset` on; none past their end.
Network::CBuffer_t SpanAt(const std::vector<uint8_t>& progress, uint64_t offset) {
    // With 6 bytes of progress, offset 4 gives the last 2 and offset 6 an empty buffer. The
    // comparison also guards the unsigned subtraction, which would wrap.
    return offset < progress.size() ? Network::CBuffer_t(progress.data() + offset, progress.size() - offset)
                                    : Network::CBuffer_t();
}

} // namespace

uint64_t LocalQuestSourceId(const Player_t& player) { return player.questState->GetQuestSourceId(); }

int CheckQuestAvailability(const Player_t& player, const GeneratedQuest& quest, const Quest& definition, uint64_t sourceId) {
    return PlayerQuestProgress::CanAcceptQuest(player, quest, definition, sourceId);
}

void NotifyQuestUpdated(const SharedPointer<Player_t>& player, const SharedPointer<Quest>& definition, uint64_t questId) {
    PlayerQuestProgress::QuestUpdated(player, definition, questId);
}

std::vector<uint64_t> QuestDependents(uint64_t generatedId) {
    QuestRegistry::Tables_t& tables = QuestRegistry::Tables();
    std::vector<uint64_t> dependents;
    std::deque<uint64_t> pending{generatedId};
    // The start counts as visited from the outset, so a cycle leading back to it does not list the
    // quest as its own dependent. If 1 has followers 2 and 3, and 2 has linkers 3 and 1, the
    // result is 2, 3.
    std::set<uint64_t> visited{generatedId};
    SHAREDLOCK lock(tables.linkLock);
    while (!pending.empty()) {
        const uint64_t id = pending.front();
        pending.pop_front();
        const auto links = tables.links.find(id);
        if (links == tables.links.end())
            continue;
        for (const auto* list : {&links->second.followers, &links->second.linkers})
            for (const GeneratedQuest* quest : *list)
                if (quest && visited.insert(quest->generatedId).second) {
                    dependents.push_back(quest->generatedId);
                    pending.push_back(quest->generatedId);
                }
    }
    return dependents;
}

bool QuestGivesItemOnAcceptance(const Quest& quest, uint64_t itemId) {
    return std::any_of(quest.itemGrants.begin(), quest.itemGrants.end(),
                       [&](const Quest::ItemGrant_t& grant) { return grant.itemId == itemId; });
}

std::vector<uint64_t> ItemsGivenOnAcceptance(const Player_t& player, const SharedPointer<Quest>& quest,
                                             const QuestID_t& key, const std::vector<uint8_t>& progress) {
    std::vector<uint64_t> items;
    if (quest->itemGrants.empty())
        return items;
    const QuestProgressView_t view = Quest::EvaluateProgress(player, quest, key, progress);
    // A "giveItem" (the flag) is given always, another item while one of its objectives is active.
    for (const Quest::ItemGrant_t& grant : quest->itemGrants) {
        // Indexes beyond the objective list are ignored. An item named by two grants is listed
        // twice: item 7 by flag, then 3 and 7 through an active objective, give 3, 7, 7 after
        // sorting.
        bool given = grant.flag;
        for (const uint16_t index : grant.objectives)
            given = given || (index < quest->objectives.size() && quest->objectives[index]->IsActive(view, true));
        if (given)
            items.push_back(grant.itemId);
    }
    std::sort(items.begin(), items.end());
    return items;
}

// Makes two passes over the same reservations. The first measures the objectives in list order and
// decides completeness; the second adds the items of inactive objectives that take theirs. A quest
// without objectives is complete and takes no items.
std::optional<QuestItemTake_t> CheckQuestComplete(const Player_t& player, const SharedPointer<Quest>& quest,
                                                  const QuestID_t& key, const std::vector<uint8_t>& progress) {
    const QuestProgressView_t view = Quest::EvaluateProgress(player, quest, key, progress);
    const std::vector<uint64_t> offsets = quest->ProgressOffsets(progress);
    QuestItemTake_t take;
    QuestItemReservations_t reserved;
    std::vector<QuestObjectiveProgress_t> earlier;
    bool complete = true;
    for (size_t i = 0; i < quest->objectives.size(); ++i) {
        const QuestObjective* objective = quest->objectives[i];
        const Network::CBuffer_t span = SpanAt(progress, offsets[i]);
        const bool active = objective->IsActive(view, true);
        const QuestObjectiveProgress_t done = objective->GetProgressAt(view, player, key, span, earlier, reserved, false);
        // Appended after its own measurement, so objective 2 is given the results of 0 and 1.
        // Inactive and optional objectives are appended too, which keeps positions here equal to
        // objective indexes.
        earlier.push_back(done);
        // A pair such as 3 and 5 is unfinished, but it blocks the hand-in only if the objective is
        // active and has neither flag.
        if (done.first != done.second && !(objective->flags & kNeverHoldsUp) && active)
            complete = false;
    }
    if (!complete)
        return std::nullopt;
    // Objectives that take their items and are not active are counted anyway.
    for (size_t i = 0; i < quest->objectives.size(); ++i) {
        const QuestObjective* objective = quest->objectives[i];
        if (!objective->TakesItemsOnCompletion() || objective->IsActive(view, true))
            continue;
        objective->GetProgressAt(view, player, key, SpanAt(progress, offsets[i]), earlier, reserved, true);
    }
    // The inner key is an objective index. Counts of objectives that keep their items are left
    // out.
    for (const auto& [position, byObjective] : reserved)
        for (const auto& [index, count] : byObjective)
            if (index < quest->objectives.size() && quest->objectives[size_t(index)]->TakesItemsOnCompletion() &&
                count > 0)
                take.slots[position][index] += count;
    take.phaseObjective = quest->GetChosenEndBranch(view);
    return take;
}

// Adds up a slot before touching it: 3 for objective 0 and 4 for objective 2 become one removal of
// 7. The sum is 32 bits wide so that several 16-bit counts fit.
void TakeCountedItems(Player_t& player, const QuestItemTake_t& take, QuestInventoryChange_t& change) {
    for (const auto& [position, byObjective] : take.slots) {
        uint32_t count = 0;
        for (const auto& [index, n] : byObjective)
            count += n;
        player.TakeItemFromSlot(position.x, position.y, int(count), change.changed, &change.originals);
    }
}

void TakeQuestBoundItems(Player_t& player, const QuestID_t& key, QuestInventoryChange_t& change) {
    TakeMatchingItems(player, [&](const InventoryItem_t& stack) { return TaggedFor(stack, key, true, true); }, change);
}

void TakeAbortedQuestItems(Player_t& player, const QuestID_t& key, const Quest& quest, QuestInventoryChange_t& change) {
    TakeMatchingItems(player, [&](const InventoryItem_t& stack) {
        return TaggedFor(stack, key, true, false) ||
               (QuestGivesItemOnAcceptance(quest, stack.id) && TaggedFor(stack, key, false, true));
    }, change);
}

std::vector<SharedPointer<NetworkPacket>> ReleaseQuestBuffs(const SharedPointer<Player_t>& player, const QuestID_t& key,
                                                            bool abortion, AtomicPlayerActionParts& parts) {
    const TIME now = TIME::Now();
    // Buffs are collected first and removed afterwards, because a removal inside the loops could
    // change the maps being iterated.
    std::vector<std::pair<BuffCauserKey_t, uint64_t>> released;
    for (auto& [causer, buffs] : player->GetBuffs())
        for (auto& [buffId, buff] : buffs) {
            if (!buff || !buff->definition)
                continue;
            const Buff& definition = *buff->definition;
            // ReleaseQuest has to stay the first operand, so that it runs for each buff with a
            // definition, even one the later tests keep. On abortion, a buff without
            // removeOnQuestAbort is released from this quest yet stays on the player.
            if (buff->ReleaseQuest(key.questId, key.sourceId) && definition.limitToQuest &&
                (!abortion || definition.removeOnQuestAbort))
                released.emplace_back(causer, buffId);
        }
    std::vector<SharedPointer<NetworkPacket>> updates;
    const SharedPointer<Entity> entity(player);
    for (const auto& [causer, buffId] : released) {
        Entity::RemoveBuff(entity, causer, buffId);
        if (SharedPointer<NetworkPacketBuff> update = Entity::CreateBuffUpdate(entity, causer, buffId, now, parts))
            updates.push_back(SharedPointer<NetworkPacket>(update));
    }
    return updates;
}

void AddCompletedQuest(Player_t& player, const Quest& quest) {
    std::set<uint64_t>& completed = player.questState->completedQuests;
    std::deque<uint64_t> pending{quest.id};
    while (!pending.empty()) {
        const uint64_t id = pending.front();
        pending.pop_front();
        // An id already present ends its branch, which stops groups that name each other. With 10
        // grouping 11 and 12, and 12 grouping 10, the set gains 10, 11 and 12. An id without a
        // definition is still recorded.
        if (!completed.insert(id).second)
            continue;
        if (const SharedPointer<Quest> definition = Quest::GetQuest(id))
            pending.insert(pending.end(), definition->questGroup.begin(), definition->questGroup.end());
    }
}

void SwitchEndPhases(const SharedPointer<Player_t>& player, const GeneratedQuest& quest, const Quest& definition,
                     const QuestID_t& key) {
    if (key.sourceId != LocalQuestSourceId(*player))
        return;
    // The end branch comes from the accepted record, so this has to run while that record exists;
    // without it no phase changes.
    const AcceptedQuest_t* record = player->questState->FindAcceptedQuest(key);
    if (!record)
        return;
    const auto [moves, phase] = definition.GetEndPhaseTransition(record->GetDecisionBranch());
    const std::vector<uint64_t>& phases = quest.objectIds;
    if (!moves || phase >= phases.size())
        return;
    // Each listed phase is passed as the one to leave, the target included: phases 20, 21, 22 with
    // index 1 give 20 to 21, 21 to 21 and 22 to 21.
    for (const uint64_t from : phases)
        Player_t::ChangePhase(player, from, phases[phase], 0);
}

void RefreshAfterCompletion(const SharedPointer<Player_t>& player, const QuestID_t& key) {
    QuestRefreshHost& refresh = Host<QuestRefreshHost>::Get();
    RefreshGeneratedQuests(player);
    if (key.sourceId != LocalQuestSourceId(*player))
        return;
    QuestRegistry::Tables_t& tables = QuestRegistry::Tables();
    std::vector<const GeneratedQuest*> dependents;
    {
        // Gathers direct dependents only, unlike the full walk of QuestDependents. The lists are
        // copied so that linkLock is free again before progress is sent.
        SHAREDLOCK lock(tables.linkLock);
        if (const auto links = tables.links.find(key.questId); links != tables.links.end()) {
            dependents = links->second.followers;
            dependents.insert(dependents.end(), links->second.linkers.begin(), links->second.linkers.end());
        }
    }
    for (const GeneratedQuest* dependent : dependents)
        if (dependent)
            refresh.SendQuestProgress(player, *dependent, key.sourceId, false);
}
