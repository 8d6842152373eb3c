/*
 * Tracks two yes-or-no dungeon goals and reports each as 0 or 1 out of 1. The defeat kind starts
 * its byte at 0, EncounterDefeated raises it once, and GetProgress reads it back. The loot kind
 * stores nothing: EncounterLootReceived hands out an item made for this quest and objective index,
 * and the later count recognizes it in the bags by the same pair.
 */
#include "game/quests/EncounterObjectives.h"

#include <algorithm>

#include "game/quests/QuestItems.h"
#include "items/InventoryItem.h"
#include "world/players/Player.h"

QuestObjectiveProgress_t QuestObjectiveDungeonEncounter::GetProgress(const Player_t&, const QuestID_t&,
                                                                     const Network::CBuffer_t& progress,
                                                                     const std::vector<QuestObjectiveProgress_t>&,
                                                                     QuestItemReservations_t&) const {
    // Any stored value above 1 still reports as done: a byte of 7 gives (1, 1).
    uint8_t done = 0;
    Network::ReadU8(progress, done);
    return {std::min<uint16_t>(done, 1), 1};
}

void QuestObjectiveDungeonEncounter::InitializeProgress(Network::Buffer_t& progress) const {
    progress = Network::WriteU8(progress, 0);
}

bool QuestObjectiveDungeonEncounter::EncounterDefeated(const ResizeableBuffer& progress, const std::string& name) const {
    // The view writes straight into the stored bytes, so an empty span has to be refused before
    // the write below.
    const Network::Buffer_t out = progress.Writable();
    if (name != encounter || out.remaining == 0)
        return false;
    uint8_t done = 0;
    Network::ReadU8(progress.Readable(), done);
    // A second defeat reports false, so true always means that the progress changed.
    if (done >= 1)
        return false;
    Network::WriteU8(out, 1);
    return true;
}

QuestObjectiveProgress_t QuestObjectiveDungeonEncounterLoot::GetProgress(const Player_t& player, const QuestID_t& quest,
                                                                         const Network::CBuffer_t&,
                                                                         const std::vector<QuestObjectiveProgress_t>&,
                                                                         QuestItemReservations_t& reserved) const {
    // The caller holds the player's mutex across the count.
    player.GetMutex().AssertHeld();
    const uint64_t wanted = itemId;
    const auto objective = uint16_t(index);
    // The id alone is not enough: the same item belonging to another quest or objective doesn't
    // count here.
    const auto test = [wanted, &quest, objective](const InventoryItem_t& s) {
        return s.id == wanted && IsQuestItemOfObjective(s, quest, objective);
    };
    const uint64_t held = player.CountItems(test, 1, reserved, Player_t::SearchBags, index, {}, {});
    return {uint16_t(std::min<uint64_t>(held, 1)), 1};
}

uint16_t QuestObjectiveDungeonEncounterLoot::GetMissingItemCount(const QuestID_t& quest, uint16_t held,
                                                                 const InventoryItem_t& stack) const {
    // Clamping `held` keeps the subtraction from wrapping: with 3 held the result is 1 - 1 = 0,
    // where 1 - 3 would become 65534.
    return IsQuestItemOfObjective(stack, quest, uint16_t(index)) ? uint16_t(1 - std::min<uint16_t>(held, 1)) : 0;
}

bool QuestObjectiveDungeonEncounterLoot::EncounterLootReceived(const ResizeableBuffer&, const std::string& name,
                                                               const QuestID_t& quest, QuestObjectiveProgress_t current,
                                                               std::vector<InventoryItem_t>& items) const {
    if (name != encounter || current.first >= GetNeededAmount())
        return false;
    // Nothing is recorded here, so the caller's `current` has to reflect the bags; an outdated 0
    // would yield another item.
    items.push_back(MakeObjectiveQuestItem(itemId, quest, uint16_t(index)));
    return true;
}
