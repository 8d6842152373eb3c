/*
 * Records newly accepted quests and resolves a bag and slot to the stack stored there, giving
 * pointers into the player's own records, to be used under the player's lock.
 */
#include "world/players/PlayerRecords.h"

#include <algorithm>

std::pair<AcceptedQuest_t*, bool> PlayerQuestState_t::InsertAcceptedQuest(const QuestID_t& key, AcceptedQuest_t record) {
    // Marked as changed even when the quest is already there; the stored record then stays as it
    // is.
    changedQuests.insert(key);
    auto [at, inserted] = acceptedQuests.try_emplace(key, std::move(record));
    return {&at->second, inserted};
}

InventoryItem_t* PlayerInventory_t::GetSlot(uint8_t bag, uint16_t slot) {
    if (bag < kCarriedBags)
        return slot < std::min<uint16_t>(bags[bag].slotCount, kSlotsPerCarriedBag) ? &bags[bag].slots[slot] : nullptr;
    if (bag >= kFirstStoreBag && bag < kFirstStoreBag + kStoreBags && slot < kSlotsPerStoreBag)
        return &storeBags[bag - kFirstStoreBag][slot];
    return nullptr;
}
