#pragma once
// The loot a dead NPC leaves for each player entitled to it: the rolls of its loot tables sorted
// into the player's personal loot and its group's shared loot, and the item a quest waiting for
// the loot of a named encounter adds.
#include <cstdint>
#include <string>
#include <vector>

#include "core/Random.h"
#include "core/SharedPointer.h"
#include "universe/ShipDamage.h"
#include "world/characters/CharacterBase.h"

class Player_t;
struct GroupLootItem_t;
struct InventoryItem_t;
struct LootList_t;

namespace Loot {

/// Where a stack comes from, in bits 13 to 15 of its flags: the open world, a dungeon run, a
/// run of the higher difficulties.
enum class EItemSource : uint16_t { OpenWorld = 0, Dungeon = 1, HardDungeon = 2 };

/// The flags of a generated armour or weapon stack: bonus tier `tier` (bits 0-2), the rank
/// `rank` (bits 3-5; 3-10 at level 50), level `level` - 1 (bits 6-11; bit 12 alone at level 50),
/// the source (bits 13-15) and bit 15 for loot of a named source.
uint16_t MakeItemFlags(bool named, uint8_t level, uint8_t rank, uint8_t tier, uint16_t source);

/// Rolls every table of `tables` once for `player` at loot level `lootLevel`: a drop goes to
/// `groupLoot` (unassigned) when `group` shares loot (method not 1), its quality threshold is at
/// most the item's quality and the entry does not force personal loot; otherwise it goes to
/// `personal`, cut to what the player may still store (nothing when that is 0). With a
/// `sourceName` (the loot of a named encounter) the player's quests may first add one item of
/// their own. Draws from `rng` only. The caller holds the player's lock.
void CreateLoot(const LootList_t& tables, const SharedPointer<Player_t>& player, uint8_t lootLevel, uint8_t rank,
                EItemSource source, const std::string& sourceName, const CharacterBase::LootGroupDesc_t* group,
                XOrShift_RNG_64& rng, std::vector<InventoryItem_t>& personal, std::vector<GroupLootItem_t>& groupLoot);

} // namespace Loot

/// The loot a destroyed NPC ship leaves in space, rolled with the damage's generator at any level.
class ShipLootTables final : public ShipLootHost {
public:
    size_t CountEntries(const LootList_t& list) override;
    bool GenerateLoot(const LootList_t& list, size_t entry, XOrShift_RNG_64& rng, FunctionRef<uint16_t()> bonusTier,
                      InventoryItem_t& stack) override;
};
