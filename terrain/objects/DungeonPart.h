#pragma once
// The parts of a dungeon definition: besides a combined part's data, the encounter a part
// belongs to and the named elements of the placed part that serve as spawn points, portals,
// fills, loot models, effects, activation points and encounter spawns. Built on the loading
// thread and read-only afterwards.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/SharedPointer.h"
#include "terrain/objects/CombinedDefinition.h"

class Item;

struct InternalObjectDungeon final : InternalObject_t {
    enum EOutsideSpawnType : uint8_t { OutsidePlayer = 1, OutsideVehicle = 2, OutsideUnspecified = 3 };
    static constexpr uint32_t kBarrierMaterial = 0xC0000000;
    struct InsideSpawn_t {
        std::string Name, Condition;
    };
    struct OutsideSpawn_t {
        std::string Name;
        uint8_t Type = OutsideUnspecified;
    };
    struct Fill_t {
        uint32_t Material = 0;
        std::string Condition, Name;
    };
    struct Effect_t {
        uint64_t ID = 0;
        std::string Condition, Name;
    };
    struct Activation_t {
        std::string Condition, Name;
    };
    struct LootModel_t {
        uint64_t ItemID = 0;
        std::string Name;
    };

    InternalObjectDungeon(uint64_t id, bool checkBiome, std::string encounter)
        : InternalObject_t(id, checkBiome), Encounter(std::move(encounter)) {}

    std::vector<InsideSpawn_t> insideSpawns;
    std::vector<OutsideSpawn_t> outsideSpawns;
    std::vector<std::string> portals;
    std::vector<std::string> followerMovementThresholds;
    std::vector<Fill_t> fills;
    std::vector<Effect_t> effects;
    std::vector<Activation_t> activations;
    std::map<std::string, std::vector<std::string>> encounterSpawns; ///< name -> types
    std::vector<LootModel_t> lootModels;
    std::string Encounter;
};


/// The part maker and extra-children reader that dungeons hand to the combined-definition reader.
/// `itemLookup` answers the items that fills name.
CombinedPartReader_t MakeDungeonPartReader(std::function<SharedPointer<const Item>(uint64_t)> itemLookup);
