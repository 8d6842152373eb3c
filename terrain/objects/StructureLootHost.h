#pragma once
// The loot tables, as structure generation fills the loot models it places: the tables belong to
// the NPC definitions, which sit above the terrain objects. Start-up installs their
// implementation (InstallNpcs); tests install fakes with ScopedHost.
#include <cstddef>
#include <cstdint>

#include "core/FunctionRef.h"

struct LootList_t;
struct InventoryItem_t;

/// Safe for concurrent calls from the generating threads.
class StructureLootHost {
public:
    virtual ~StructureLootHost() = default;
    /// Rolls entry `entry` of `list` with an xorshift generator started at `seed`, for levels
    /// [`lowestLevel`, `highestLevel`], `itemRoll` giving an armour or weapon stack its flags
    /// word. True with the stack in `stack` when something dropped; false, `stack` untouched,
    /// when nothing did or the entry does not exist.
    /// How many entries `list` has.
    virtual size_t CountEntries(const LootList_t& list) = 0;
    virtual bool GenerateLoot(const LootList_t& list, size_t entry, uint64_t seed, uint32_t lowestLevel,
                              uint32_t highestLevel, FunctionRef<uint16_t()> itemRoll, InventoryItem_t& stack) = 0;
};
