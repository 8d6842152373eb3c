#pragma once
// Loot tables of "data/loottables.xml" and the loot lists of "loot" elements, which every data
// file that drops something shares (AI definitions, species, items and others). The registry is
// filled once on the start-up thread and read-only afterwards: every function here may run on
// any thread without a lock; tables are shared read-only through SharedPointer.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/FunctionRef.h"
#include "core/Random.h"
#include "core/SharedPointer.h"

namespace pugi {
class xml_node;
}
class Item;
struct InventoryItem_t;
struct LootList_t;

/// A weighted list of items, each restricted to a level range.
class LootTable {
public:
    /// One candidate of a table.
    struct Entry_t {
        uint64_t itemID = 0;
        uint16_t flags = 0;                // of the created stack (the low 16 bits read)
        uint32_t minLevel = 0;             // 1 in an "item" of a "loot" element
        uint32_t maxLevel = UINT32_MAX;
        double probabilityFactor = 1.0;    // weight in the entry roll
        uint16_t amountFactor = 1;         // multiplies the rolled amount
        std::vector<std::string> data;     // named instance data ("HeroicDungeonAccess")
        bool forcePersonalLoot = false;
    };
    /// How many units drop: (amount, absolute chance) pairs walked in order; what their chances
    /// leave below 1 is the chance that nothing drops.
    using Amounts_t = std::vector<std::pair<uint16_t, double>>;
    /// Flags of an armour or weapon stack, rolled by the caller for the item; may draw from the
    /// generator of the roll.
    using FlagsRoll_t = FunctionRef<uint16_t(const Item& item, XOrShift_RNG_64& rng)>;

    std::vector<Entry_t> entries; // in file order
    bool dropByWeaponType = false; // kept as read; the roll does not look at it

    /// Loads `dataFolder` + "loottables.xml" into the registry (each "ID" once: the first table
    /// of an id wins). False, with nothing registered, when the file is missing or not XML.
    /// Logs nothing. Start-up thread only.
    static bool Initialize(const std::string& dataFolder = "data/");
    /// The registered table of that id; empty when there is none.
    static SharedPointer<const LootTable> GetLootTable(std::string_view id);
    /// Empties the registry (tests, and a second Initialize).
    static void ClearAll();
    /// The loot list of a "loot" element: each "item" child becomes a one-entry table, each
    /// "lootTable" child names a registered table (an unknown id adds nothing, silently); the
    /// children of either give its amounts ("Num" above 0 with "Probability" above 0). A table
    /// without an accepted amount adds nothing.
    static LootList_t ParseLootList(pugi::xml_node element);

    /// Rolls one stack: the amount from `amounts`, then an entry whose level range meets
    /// [`lowestLevel`, `highestLevel`] by weight. On success `stack` is the new stack (armour and
    /// weapons with the flags of `rollFlags`, the item's upgrade slots rolled, a heroic dungeon
    /// access added for an entry that asks for one), `item` its definition and
    /// `forcePersonalLoot` the entry's flag. False when nothing drops: `stack` is untouched, and
    /// `item` is cleared when the rolled item id has no definition. Draws from `rng` only.
    bool GenerateLoot(XOrShift_RNG_64& rng, const Amounts_t& amounts, InventoryItem_t& stack,
                      SharedPointer<const Item>& item, uint32_t lowestLevel, uint32_t highestLevel,
                      FlagsRoll_t rollFlags, bool& forcePersonalLoot) const;
};

/// The parsed form of one "loot" element: (table, amount distribution) pairs in document order.
/// Forward-declared by the layers below, which hold lists without looking into them.
struct LootList_t : std::vector<std::pair<SharedPointer<const LootTable>, LootTable::Amounts_t>> {
    using vector::vector;
};
