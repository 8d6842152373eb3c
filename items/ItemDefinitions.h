#pragma once
// The item registry: "data/items.xml" (with "data/weapontypes.xml" and "data/armortypes.xml",
// patched by "data/modify.xml") turned into item definitions and the tables that find them.
// Written only during start-up on the main thread; read afterwards from any thread without locks.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/SharedPointer.h"
#include "core/Vector.h"
#include "items/BlockTables.h"
#include "items/Professions.h"

namespace pugi {
class xml_node;
}
class Item;
class ModelVariationSlot;
struct LootList_t;

/// The host that gives an NPC spawn of a model item its model variation (the species and their
/// models live above this library). Start-up installs it (server/Wiring.cpp); the item loader
/// asks it for every spawn with a species, on the start-up thread.
class SpawnVariationHost {
public:
    virtual ~SpawnVariationHost() = default;
    /// Computes the model-variation state of the spawn of species `speciesId` from its "npcSpawn"
    /// element into `out`; false (and `out` unused) when the species does not exist or its model
    /// cannot be loaded, and the spawn keeps 0.
    virtual bool ComputeSpawnVariation(uint64_t speciesId, pugi::xml_node spawn, std::array<uint64_t, 4>& out) = 0;
};

/// The host that reads a "loot" list (the loot tables live above this library). Start-up installs
/// it (server/Wiring.cpp); the item loader asks it for every item storage, on the start-up thread.
class LootListHost {
public:
    virtual ~LootListHost() = default;
    /// The loot list of `element`; empty for an empty loot list.
    virtual std::shared_ptr<const LootList_t> ParseLootList(pugi::xml_node element) = 0;
};

class ItemManager {
public:
    /// A cooldown group shared by the items that name it.
    struct Cooldown_t {
        uint64_t id = 0;
        std::string name;
        uint32_t cooldown = 0; ///< milliseconds
    };

    /// Loads the weapon and armour types, the stat-rating table and "items.xml" from `dataFolder`
    /// (which ends with '/'). A missing or malformed items file loads no item and logs an ERROR
    /// line in the start-up log; problems with single entries go to the initialization log.
    static void Initialize1(const std::string& dataFolder = "data/");
    /// Runs the deferred steps of model items (after species, AI, achievements and factions are
    /// loaded) and releases the parsed items file.
    static void FinishInitialization();

    /// The definition of `id`; empty for 0 and every id without one.
    static SharedPointer<const Item> GetItem(uint64_t id);
    /// Every definition, by rising id.
    static std::vector<SharedPointer<const Item>> GetAllItems();
    /// As GetItem, but empty unless the definition is a block.
    static SharedPointer<const Item> GetBlockItem(uint64_t id);
    /// The cooldown group of `id`; a record with id 0, no name and cooldown 0 when unknown.
    static Cooldown_t GetCooldown(uint64_t id);

    /// Inserts the built-in stat-rating rows (a present name keeps its row) and adds the names
    /// of the table to the stat-name set.
    static void InitializeStatRatingTable();
    /// (base, maximum) of a stat rating; null when the stat has no row.
    static const std::pair<double, double>* GetStatRating(std::string_view stat);
    /// Every stat a player's stat recalculation starts at 0.
    static const std::unordered_set<std::string>& GetStatNames();

    /// Empties every table and registry (tests; never while other threads read).
    static void Reset();
};

/// Reads a triple of signed decimal integers "a,b,c"; a missing part repeats the one before it.
VECTOR3<int64_t> ParseInt64Triple(std::string_view text);

/// Takes the text of the last "fileName" child of `element` as `fileName` (unchanged without
/// one) and replaces `slots` with the element's model variation slots.
void LoadModelFileElement(pugi::xml_node element, std::vector<ModelVariationSlot>& slots, std::string& fileName,
                          const std::unordered_map<std::string, pugi::xml_node>& named);

