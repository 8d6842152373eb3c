#pragma once
#include <cstdint>

class ItemManager {
public:
    /// Loads "data/items.xml" with the weapon and armour types.
    static void Initialize1();
    /// Runs the item loader's deferred steps and frees its kept document; after the factions.
    static void Initialize2();
};

class Profession {
public:
    /// Loads "data/professions.xml".
    static bool Initialize();
};

/// An item stack lying in the world. Only the id counter exists so far.
class DroppedItem_t {
public:
    /// Sets the dropped-item id counter (atomic exchange).
    static void SetIdCounter(uint64_t value);
    static uint64_t GetIdCounter();
};
