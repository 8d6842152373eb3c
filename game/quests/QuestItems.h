#pragma once
// Which quest a stack belongs to, read from its instance data: the quest items of a quest
// instance (handed out by its start) and those of one of its objectives (looted or handed out
// for it). The caller holds the lock of whoever holds the stack.
#include <cstdint>

struct InventoryItem_t;
struct QuestID_t;

/// Whether the stack's instance data hold an `InventoryItemQuestID` record of `quest`.
bool IsQuestItemOf(const InventoryItem_t& stack, const QuestID_t& quest);
/// Whether the stack's instance data hold an `InventoryItemQuestIDAndObjective` record of
/// `quest` and objective `objective`.
bool IsQuestItemOfObjective(const InventoryItem_t& stack, const QuestID_t& quest, uint16_t objective);
/// One quest item of `itemId` tagged for objective `objective` of `quest`, with its definition
/// from the item registry (empty when there is none).
InventoryItem_t MakeObjectiveQuestItem(uint64_t itemId, const QuestID_t& quest, uint16_t objective);
