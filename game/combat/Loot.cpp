// Character_t::CreateLoot and the flags of the stacks it rolls.
#include "game/combat/Loot.h"

#include <algorithm>

#include "core/Host.h"
#include "items/InventoryItem.h"
#include "items/Item.h"
#include "world/npcs/NpcLootState.h"
#include "world/npcs/definitions/LootTable.h"
#include "world/players/AtomicPlayerActions.h"
#include "world/players/Player.h"
#include "world/players/QuestEncounterHost.h"

namespace LootRules {
// The level at which item flags keep the whole rank byte and no level bits.
constexpr uint8_t kTopLevel = 50;
// The loot method that keeps every drop personal.
constexpr uint32_t kPersonalLootMethod = 1;
} // namespace LootRules

uint16_t Loot::MakeItemFlags(bool named, uint8_t level, uint8_t rank, uint8_t tier, uint16_t source) {
    const bool top = level == LootRules::kTopLevel;
    // Below level 50, subtracting 1 borrows from the level bits and the mask drops the remainder,
    // leaving (level - 1) * 64: level 10 gives 639, masked to 576. Level 0 wraps and sets all six
    // bits.
    const uint32_t levelBits = top ? 0x1000u : ((uint32_t(level) * 64u - 1u) & 0xFC0u);
    // The closing * 8 moves the rank to bit 3 and the source to bit 13: rank 3 with source 1 gives
    // (3 | 1024) * 8 = 8216. Cutting the rank to three bits below level 50 keeps it out of the
    // level bits.
    const uint32_t rankAndSource = ((uint32_t(rank) & (top ? 0xFFu : 7u)) | (uint32_t(source) * 1024u)) * 8u;
    return uint16_t(levelBits | (rankAndSource & 0xFFFFu) | (tier & 7u) | (named ? 0x8000u : 0u));
}

void Loot::CreateLoot(const LootList_t& tables, const SharedPointer<Player_t>& player, uint8_t lootLevel, uint8_t rank,
                      EItemSource source, const std::string& sourceName, const CharacterBase::LootGroupDesc_t* group,
                      XOrShift_RNG_64& rng, std::vector<InventoryItem_t>& personal,
                      std::vector<GroupLootItem_t>& groupLoot) {
    Player_t& p = *player;
    p.GetMutex().AssertHeld();
    if (!sourceName.empty()) {
        AtomicPlayerActionParts parts;
        InventoryItem_t questItem;
        Host<QuestEncounterHost>::Get().EncounterLootReceived(p, sourceName, questItem, parts);
        // The quest item skips the group test and the storage cut applied to table drops below.
        if (questItem.count != 0)
            personal.push_back(std::move(questItem));
        if (p.GetRecipientId() != Player_t::kNone && !parts.empty())
            SendAtomicPlayerAction(player, std::move(parts));
    }
    const bool named = !sourceName.empty();
    const auto rollFlags = [&](const Item&, XOrShift_RNG_64& draws) {
        // Scales the 64-bit draw to between 0 and 1; the largest draws round to exactly 1.0.
        const uint8_t tier = RollBonusTier(double(draws.Next()) * 0x1p-64, rank);
        return MakeItemFlags(named, lootLevel, rank, tier, uint16_t(source));
    };
    for (const auto& [table, amounts] : tables) {
        if (!table)
            continue;
        InventoryItem_t stack;
        SharedPointer<const Item> item;
        bool forcePersonal = false;
        // The loot level serves as both bounds, where ship loot passes 0 and UINT32_MAX. A roll
        // without an item is skipped too, since the quality test dereferences it.
        if (!table->GenerateLoot(rng, amounts, stack, item, lootLevel, lootLevel, rollFlags, forcePersonal) || !item)
            continue;
        // The quality depends on the flags just rolled, so this test has to follow the roll. The
        // threshold is inclusive, and without a group everything stays personal.
        if (group && group->lootMethod != LootRules::kPersonalLootMethod && group->lootQuality <= item->GetQuality(stack.flags) &&
            !forcePersonal) {
            groupLoot.push_back(GroupLootItem_t{std::move(stack), ~uint64_t(0)});
            continue;
        }
        const uint16_t mayStore = p.GetNumItemsToBeStored(stack).first;
        // The surplus is split off and discarded: 5 rolled with room for 3 leaves 3. Group drops
        // never get here, so they keep their full count.
        if (stack.count > mayStore)
            (void)stack.Split(uint16_t(stack.count - mayStore));
        if (stack.count > 0)
            personal.push_back(std::move(stack));
    }
}

size_t ShipLootTables::CountEntries(const LootList_t& list) { return list.size(); }

bool ShipLootTables::GenerateLoot(const LootList_t& list, size_t entry, XOrShift_RNG_64& rng,
                                  FunctionRef<uint16_t()> bonusTier, InventoryItem_t& stack) {
    // CountEntries includes entries without a table, so a caller walking all indices gets false
    // for those.
    if (entry >= list.size() || !list[entry].first)
        return false;
    SharedPointer<const Item> item;
    bool personal = false;
    // The caller's value becomes the stack's whole flags word, without passing through
    // MakeItemFlags.
    const auto flags = [&](const Item&, XOrShift_RNG_64&) { return bonusTier(); };
    return list[entry].first->GenerateLoot(rng, list[entry].second, stack, item, 0, UINT32_MAX, flags, personal);
}
