#pragma once
// What the ships' damage needs of the loot tables, which belong to the NPC definitions above
// the universe. Start-up installs the implementation (InstallCombat); tests install fakes.
#include <cstddef>

#include "core/FunctionRef.h"

struct InventoryItem_t;
struct LootList_t;
class XOrShift_RNG_64;

/// Safe for concurrent calls from any thread.
class ShipLootHost {
public:
    virtual ~ShipLootHost() = default;
    /// How many entries `list` has.
    virtual size_t CountEntries(const LootList_t& list) = 0;
    /// Rolls entry `entry` of `list` at any level with the caller's generator, `bonusTier`
    /// giving an armour or weapon stack its tier. True with the stack in `stack` when
    /// something dropped; false, `stack` untouched, when nothing did.
    virtual bool GenerateLoot(const LootList_t& list, size_t entry, XOrShift_RNG_64& rng,
                              FunctionRef<uint16_t()> bonusTier, InventoryItem_t& stack) = 0;
};
