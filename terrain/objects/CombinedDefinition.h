#pragma once
// The shared vocabulary of combined definitions (combined objects, villages, dungeons, floating
// islands): the parts grouped by position label, the object connections that say which
// categories may join, the path objects and the NPC spawn groups, and the one reader of their
// elements. Records are built on the loading thread and read-only afterwards.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace pugi {
class xml_node;
}

/// A link of a part to a path object.
struct PathConnection_t {
    std::string From;
    uint64_t ID = 0;
};

/// One part of a combined definition; dungeons derive their annotated parts from it.
struct InternalObject_t {
    InternalObject_t(uint64_t id, bool checkBiome) : ID(id), CheckBiome(checkBiome) {}
    virtual ~InternalObject_t() = default;
    uint64_t ID;
    bool CheckBiome;
    std::map<std::string, std::vector<std::string>> connections; ///< Category -> Names
    std::vector<PathConnection_t> pathConnections;
};

/// Which categories may join.
struct ObjectConnection_t {
    std::string fromCategory, toCategory;
    bool ToOutside = false;
    std::string fromName, toName;
    uint64_t objectId = 0;
};

/// One NPC a combined object may spawn.
struct NpcSpawn_t {
    static constexpr uint64_t kElite = 0x4, kBoss = 0x8, kWeak = 0xC;
    static constexpr uint64_t kNotAttackable = 0x40000, kNotAttackableByPlayer = 0x8000000;
    std::string Type, LocationHint;
    std::string Modifier;
    std::set<std::string> locationHints; ///< the "locationHint" children
    uint64_t NpcID = 0, AI = 0, Faction = 0;
    int8_t LevelOffset = 0;
    bool QuestOnly = false, BelongsToEncounter = true, BelongsToDungeon = true;
    uint64_t flags = 0;
    double HealthFactor = 1.0, Ratio = 1.0;
};

/// Applies an NPC spawn's "Strength", "Attackable" or "AttackableByPlayer" attribute to the
/// spawn flags (NpcSpawn_t's bits); false, flags unchanged, for any other attribute.
bool ReadNpcSpawnFlag(std::string_view name, std::string_view value, uint64_t& flags);

struct NpcSpawnGroup_t {
    std::set<std::string> spawnNames;
    std::vector<NpcSpawn_t> spawns;
};

/// What the elements of a combined definition add up to.
struct CombinedDefinition_t {
    std::vector<uint64_t> pathObjectIds;
    uint8_t MaxCount = 0;
    std::map<std::string, std::vector<std::shared_ptr<InternalObject_t>>> partsByPosition;
    std::vector<ObjectConnection_t> objectConnections;
    std::vector<NpcSpawnGroup_t> npcGroups;
};

/// How a kind makes its parts and reads the extra children of a part; both optional.
struct CombinedPartReader_t {
    std::function<std::shared_ptr<InternalObject_t>(uint64_t id, bool checkBiome, const pugi::xml_node& object)> make;
    std::function<void(InternalObject_t& part, const pugi::xml_node& child)> readExtra;
};

/// Whether an NPC spawn of species `npcId` can be recorded: the species exists and its block
/// model loads.
using SpeciesSpawnableCheck = std::function<bool(uint64_t npcId)>;

/// Reads one child element of a combined definition ("paths", "object", "objectConnection",
/// "npcs") into `definition`; any other element changes nothing. Drops, silently, parts without
/// an ID and NPC spawns that `speciesSpawnable` refuses (or without species unless QuestOnly).
void ReadCombinedDefinitionElement(const pugi::xml_node& element, CombinedDefinition_t& definition,
                                   const CombinedPartReader_t& partReader,
                                   const SpeciesSpawnableCheck& speciesSpawnable);
