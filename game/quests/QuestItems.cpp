/*
 * Ties item stacks to quests through records serialized in the stack's data: one kind names the
 * quest, the other the quest and an objective. Each check looks for its own kind only.
 */
#include "game/quests/QuestItems.h"

#include "items/InstanceData.h"
#include "items/InventoryItem.h"
#include "items/ItemDefinitions.h"
#include "items/ItemHandle.h"
#include "quests/PlayerQuestState.h"

bool IsQuestItemOf(const InventoryItem_t& stack, const QuestID_t& quest) {
    if (stack.data.empty()) // most stacks: nothing to parse
        return false;
    for (const auto& record : InventoryItem_t::DeserializeData(stack.data))
        if (record->GetType() == InventoryItemQuestID::kType) {
            // The cast relies on the type test just before it. Both ids must match, as either
            // alone does not identify the quest.
            const auto& tag = static_cast<const InventoryItemQuestID&>(*record);
            if (tag.questId == quest.questId && tag.sourceId == quest.sourceId)
                return true;
        }
    return false;
}

bool IsQuestItemOfObjective(const InventoryItem_t& stack, const QuestID_t& quest, uint16_t objective) {
    if (stack.data.empty())
        return false;
    for (const auto& record : InventoryItem_t::DeserializeData(stack.data))
        if (record->GetType() == InventoryItemQuestIDAndObjective::kType) {
            const auto& tag = static_cast<const InventoryItemQuestIDAndObjective&>(*record);
            if (tag.questId == quest.questId && tag.sourceId == quest.sourceId && tag.objective == objective)
                return true;
        }
    return false;
}

// The stack made here satisfies IsQuestItemOfObjective for the same quest and objective. It
// carries no quest-only record, which is what IsQuestItemOf looks for.
InventoryItem_t MakeObjectiveQuestItem(uint64_t itemId, const QuestID_t& quest, uint16_t objective) {
    InventoryItem_t::DataList tag;
    tag.push_back(std::make_unique<InventoryItemQuestIDAndObjective>(quest.questId, quest.sourceId, objective));
    return InventoryItem_t{itemId, InventoryItem_t::SerializeData(tag), 0, 1, ItemManager::GetItem(itemId)};
}
