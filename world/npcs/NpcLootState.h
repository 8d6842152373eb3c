#pragma once
// A corpse's loot record: what each character, each loot group and each roll may still take.
// Held by the NPC as one record and guarded by the NPC's lock; the loot window code changes it.
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "items/InventoryItem.h"

/// One item of a corpse's group loot and the member it was assigned to.
struct GroupLootItem_t {
    InventoryItem_t item;
    uint64_t assignedLooter = ~uint64_t(0); // -1 nobody
};
using PersonalLoot_t = std::map<uint64_t, std::vector<InventoryItem_t>>;                // character id → items
using GroupLoot_t = std::map<uint64_t, std::vector<GroupLootItem_t>>;                   // loot group id → items
using LootTableRolls_t = std::map<uint64_t, std::unordered_map<std::string, uint64_t>>; // character id → rolls

/// The loot record of one corpse.
struct NpcLootState_t {
    PersonalLoot_t PersonalLoot;
    GroupLoot_t GroupLoot;
    LootTableRolls_t LootTableRolls;
    /// Counts the times the loot was dropped, so that an open loot window sees it went.
    uint64_t LootGeneration = 0;

    bool IsEmpty() const { return PersonalLoot.empty() && LootTableRolls.empty() && GroupLoot.empty(); }
    /// Empties the three containers and counts a new generation.
    void Drop() {
        PersonalLoot.clear();
        LootTableRolls.clear();
        GroupLoot.clear();
        ++LootGeneration;
    }
};
