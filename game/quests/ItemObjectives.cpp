/*
 * Evaluates quest objectives that depend on a player's items, crafting, profession skill or item
 * use. Collect kinds build a filter over inventory stacks and hand it to one shared counting
 * helper, which records what it takes in the evaluation's reservation map, so objectives evaluated
 * earlier claim stacks first. Craft and use kinds instead read and write a small progress buffer,
 * which has to be initialized before events can advance it. Evaluations that look at the player
 * need the player's mutex held by the caller.
 */
#include "game/quests/ItemObjectives.h"

#include <algorithm>

#include "game/quests/QuestItems.h"
#include "items/InventoryItem.h"
#include "rules/Ability.h"
#include "world/players/Player.h"

namespace {

// Counts the bags (never the equipment) up to `count`, reserving under the objective's index
// what it takes so that later objectives of the evaluation do not count it again.
QuestObjectiveProgress_t CountHeld(const Player_t& player, const Player_t::ItemFilter& test, uint16_t count,
                                   uint64_t index, QuestItemReservations_t& reserved) {
    player.GetMutex().AssertHeld();
    // The wanted count is passed as the search limit, so a result equal to `count` means "enough",
    // not the total in the bags.
    const uint64_t held = player.CountItems(test, count, reserved, Player_t::SearchBags, index, {}, {});
    // The cap comes before narrowing to 16 bits: a held value of 65536 would otherwise turn into 0
    // and show a full objective as empty.
    return {uint16_t(std::min<uint64_t>(held, 0xFFFF)), count};
}

// Starts from 0, so a read that stores nothing counts as no progress.
uint16_t ReadCounter(const Network::CBuffer_t& progress) {
    uint16_t value = 0;
    Network::ReadU16(progress, value);
    return value;
}

// Capping `held` first keeps the subtraction from wrapping: with count 5 and held 7 the result is
// 5 - 5 = 0, where a plain 5 - 7 would become 65534 in 16 bits.
uint16_t Missing(uint16_t count, uint16_t held) { return uint16_t(count - std::min(held, count)); }

} // namespace

// Matches on the item id alone, so a stack needs no quest tag to count, unlike in the start and
// drop kinds.
QuestObjectiveProgress_t QuestObjectiveCollectItem::GetProgress(const Player_t& player, const QuestID_t&,
                                                                const Network::CBuffer_t&,
                                                                const std::vector<QuestObjectiveProgress_t>&,
                                                                QuestItemReservations_t& reserved) const {
    const uint64_t wanted = itemId;
    return CountHeld(player, [wanted](const InventoryItem_t& s) { return s.id == wanted; }, count, index, reserved);
}

QuestObjectiveProgress_t QuestObjectiveCraftItem::GetProgress(const Player_t&, const QuestID_t&,
                                                              const Network::CBuffer_t& progress,
                                                              const std::vector<QuestObjectiveProgress_t>&,
                                                              QuestItemReservations_t&) const {
    return {ReadCounter(progress), count};
}

// Writes the two bytes announced by GetProgressSize and hands the buffer returned by the write
// back to the caller.
void QuestObjectiveCraftItem::InitializeProgress(Network::Buffer_t& progress) const {
    progress = Network::WriteU16(progress, 0);
}

// Returns true only when the stored counter changed.
bool QuestObjectiveCraftItem::ItemCrafted(const ResizeableBuffer& progress, uint64_t crafted, uint16_t amount) const {
    if (crafted != itemId)
        return false;
    const uint16_t done = ReadCounter(progress.Readable());
    if (done >= count || amount == 0)
        return false;
    // The sum is formed in 32 bits and capped before it is narrowed. With count 5, done 3 and
    // amount 4, 7 is stored as 5. In 16 bits, 65000 + 1000 would wrap to 464 and lose progress.
    Network::WriteU16(progress.Writable(), uint16_t(std::min<uint32_t>(uint32_t(done) + amount, count)));
    return true;
}

QuestObjectiveProgress_t QuestObjectiveProfessionSkill::GetProgress(const Player_t& player, const QuestID_t&,
                                                                    const Network::CBuffer_t&,
                                                                    const std::vector<QuestObjectiveProgress_t>&,
                                                                    QuestItemReservations_t&) const {
    player.GetMutex().AssertHeld();
    const auto& professions = player.professionState->professions;
    const auto at = professions.find(professionId);
    // A profession the player has not learned is absent from the map and counts as skill 0.
    const uint16_t reached = at == professions.end() ? 0 : at->second.skill;
    // Progress never exceeds the goal: skill 80 against a required 75 reports 75 of 75.
    return {std::min(reached, skill), skill};
}

QuestObjectiveProgress_t QuestObjectiveCollectItemFromStart::GetProgress(const Player_t& player, const QuestID_t& quest,
                                                                         const Network::CBuffer_t&,
                                                                         const std::vector<QuestObjectiveProgress_t>&,
                                                                         QuestItemReservations_t& reserved) const {
    // The filter refers to `this` and `quest` instead of copying them, so it must not outlive this
    // call.
    const auto test = [this, &quest](const InventoryItem_t& s) { return itemIds.contains(s.id) && IsQuestItemOf(s, quest); };
    return CountHeld(player, test, count, index, reserved);
}

// Tells how many more items of this stack the objective can still use; a stack that does not
// belong to the quest gets 0.
uint16_t QuestObjectiveCollectItemFromStart::GetMissingItemCount(const QuestID_t& quest, uint16_t held,
                                                                 const InventoryItem_t& stack) const {
    return IsQuestItemOf(stack, quest) ? Missing(count, held) : 0;
}

QuestObjectiveProgress_t QuestObjectiveCollectItemDrop::GetProgress(const Player_t& player, const QuestID_t& quest,
                                                                    const Network::CBuffer_t&,
                                                                    const std::vector<QuestObjectiveProgress_t>&,
                                                                    QuestItemReservations_t& reserved) const {
    // The tag on a stack is compared with a 16-bit objective index, while the reservation below
    // uses the full index.
    const auto objective = uint16_t(index);
    const auto test = [this, &quest, objective](const InventoryItem_t& s) {
        return s.id == itemId && IsQuestItemOfObjective(s, quest, objective);
    };
    return CountHeld(player, test, count, index, reserved);
}

uint16_t QuestObjectiveCollectItemDrop::GetMissingItemCount(const QuestID_t& quest, uint16_t held,
                                                            const InventoryItem_t& stack) const {
    // Decided before the tag and the count are looked at: a part of a combined objective has no
    // limit of its own. With count 5 and held 5 it still answers 65535, where a standalone
    // objective answers 0.
    if (flags & ObjectiveCombinedPart)
        return 0xFFFF;
    return IsQuestItemOfObjective(stack, quest, uint16_t(index)) ? Missing(count, held) : 0;
}

QuestObjectiveProgress_t QuestObjectiveCollectItemDropTerrainObject::GetProgress(
    const Player_t& player, const QuestID_t& quest, const Network::CBuffer_t&, const std::vector<QuestObjectiveProgress_t>&,
    QuestItemReservations_t& reserved) const {
    const auto objective = uint16_t(index);
    // Same rule as for the plain drop kind: item id and objective tag must both match, so equal
    // items dropped for another objective are not counted.
    const auto test = [this, &quest, objective](const InventoryItem_t& s) {
        return s.id == itemId && IsQuestItemOfObjective(s, quest, objective);
    };
    return CountHeld(player, test, count, index, reserved);
}

uint16_t QuestObjectiveCollectItemDropTerrainObject::GetMissingItemCount(const QuestID_t& quest, uint16_t held,
                                                                         const InventoryItem_t& stack) const {
    // Combined parts skip the limit here too; keep this in step with the plain drop kind.
    if (flags & ObjectiveCombinedPart)
        return 0xFFFF;
    return IsQuestItemOfObjective(stack, quest, uint16_t(index)) ? Missing(count, held) : 0;
}

QuestObjectiveProgress_t QuestObjectiveUseItem::GetProgress(const Player_t&, const QuestID_t&,
                                                            const Network::CBuffer_t& progress,
                                                            const std::vector<QuestObjectiveProgress_t>&,
                                                            QuestItemReservations_t&) const {
    uint8_t done = 0;
    Network::ReadU8(progress, done);
    // Any nonzero byte counts as done, and the goal is fixed at 1.
    return {uint16_t(done != 0 ? 1 : 0), 1};
}

void QuestObjectiveUseItem::InitializeProgress(Network::Buffer_t& progress) const {
    progress = Network::WriteU8(progress, 0);
}

// Handles one use of the item. The result tells the caller whether nothing happened, an ability
// has to be cast first, or the objective is now complete.
int32_t QuestObjectiveUseItem::ItemUsed(const ResizeableBuffer& progress, Terrain*, Player_t&, const GeneratedQuest*,
                                        SharedPointer<const Ability>* castFirst, bool& consumeUsed) const {
    uint8_t done = 0;
    Network::ReadU8(progress.Readable(), done);
    if (done != 0)
        return QuestItemUseNothing;
    // Set before the branch below, so the caller learns about consumption both when a cast comes
    // first and when the use completes at once. An objective already done leaves the caller's
    // value untouched.
    consumeUsed = consume;
    // With an ability set, a non-null `castFirst` receives it and the done byte stays 0, so the
    // objective remains open. A call with a null `castFirst` skips this step and completes the
    // objective, even if an ability is set.
    if (castFirst && ability) {
        *castFirst = ability;
        return QuestItemUseCastFirst;
    }
    Network::WriteU8(progress.Writable(), 1);
    return QuestItemUseCompleted;
}
