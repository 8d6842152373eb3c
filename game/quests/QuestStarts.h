#pragma once
// The start kinds of a quest that are placed by quest generation: an NPC in the open world (that
// may also drop the quest's item), a model or NPC in a quest terrain object, and NPCs inside
// terrain objects of earlier quests. The starts that follow another quest and the communicator
// are in QuestParts.h. Built by the quest parser on the start-up thread, read-only afterwards;
// any thread may call them.
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "game/quests/QuestPartReaders.h"
#include "game/quests/QuestStart.h"

class BiomeIdentifier;

/// One NPC a spawn table of a start may place: its spawn data, entity names and flags, and for
/// a loot start the chance that it drops the quest's item.
struct QuestStartSpawnEntry_t {
    uint64_t speciesId = 0;
    uint64_t modelId = 0;
    std::vector<uint8_t> spawnData;
    std::vector<std::string> entityNames;
    std::array<uint8_t, 2> flags{};
    double dropChance = 1.0;
};
/// Terrain object id -> spawn group id -> the group's entries.
using QuestStartSpawnTable_t = std::map<uint64_t, std::map<uint64_t, std::vector<QuestStartSpawnEntry_t>>>;

/// What quest generation places for one spawn entry: the entry, its group, how many NPCs it
/// needs and may place, and a loot start's drop chance.
struct QuestStartSpawnCandidate_t {
    QuestStartSpawnEntry_t entry;
    uint64_t groupId = 0;
    uint64_t needed = 0;
    uint64_t maximum = 0;
    double dropChance = 0.0;
};

/// An NPC in the open world of a biome (code 0).
class QuestStartNPC : public QuestStartGeneratedInWorld {
public:
    uint32_t GetType() const override { return QUESTSTART_NPC; }
    bool HasNoDistanceRequirements() const override { return distances.empty(); }
    /// An NPC of the open world names no hub NPCs to stand among, so it may stand on open ground.
    bool IsNpcListEmpty() const override { return true; }
    /// The spawn info as generation reads it: the first value, the second plus one, the third.
    std::array<uint16_t, 3> GetSpawnInfo() const { return {spawnInfo[0], uint16_t(spawnInfo[1] + 1), spawnInfo[2]}; }

    const BiomeIdentifier* biome = nullptr;
    std::array<uint16_t, 3> spawnInfo{};
};

/// An NPC in the open world that drops the quest's item (code 1).
class QuestStartNPCLoot final : public QuestStartNPC {
public:
    uint32_t GetType() const override { return QUESTSTART_NPC_LOOT; }
    uint64_t GetLinkedValue() const override { return itemId; }

    uint64_t itemId = 0;
    double dropChance = 0.0;
    uint16_t count = 0;
};

/// A start whose NPC or model must carry one of its entity names in a quest hub.
class QuestStartInHub : public QuestStartInTerrainObject {
public:
    std::vector<std::string> entityNames;

protected:
    /// Quest::AssignObjectsToCounter with the start's names and hubs over the hub's `names`.
    bool AssignNamed(const QuestHubObjects_t& hub, const HubEntityNames_t& names, uint64_t questId) const;
};

/// A model in a quest terrain object (code 3).
class QuestStartModelTerrainObject final : public QuestStartInHub {
public:
    uint32_t GetType() const override { return QUESTSTART_MODEL_TERRAIN_OBJECT; }
    bool AssignObjects(const QuestHubObjects_t& hub, uint64_t questId) const override {
        return AssignNamed(hub, hub.modelNames, questId);
    }
};

/// An NPC in a quest terrain object (code 10).
class QuestStartNPCTerrainObject : public QuestStartInHub {
public:
    uint32_t GetType() const override { return QUESTSTART_NPC_TERRAIN_OBJECT; }
    bool AssignObjects(const QuestHubObjects_t& hub, uint64_t questId) const override {
        return AssignNamed(hub, hub.npcNames, questId);
    }
    bool useHubAI = false; // "UseHubAI"
};

/// An NPC in a quest terrain object that drops the quest's item (code 11).
class QuestStartNPCLootTerrainObject final : public QuestStartNPCTerrainObject {
public:
    uint32_t GetType() const override { return QUESTSTART_NPC_LOOT_TERRAIN_OBJECT; }
    uint64_t GetLinkedValue() const override { return itemId; }

    uint64_t itemId = 0;
    double dropChance = 0.0;
    uint16_t count = 0;
};

/// NPCs placed by spawn table into terrain objects, possibly of earlier quests.
class QuestStartInQuestTerrainObject : public QuestStart {
public:
    /// The quest ids of the terrain objects of earlier quests it refers to.
    void GetReferencedQuests(std::set<uint64_t>& ids) const override;
    /// Appends one candidate per spawn entry of group `groupId` of terrain object
    /// `terrainObjectId` (the table's entry of terrain object 0 stands in for one it lacks);
    /// nothing when the group is missing.
    void GetSpawnInfo(uint64_t terrainObjectId, uint64_t groupId, std::vector<QuestStartSpawnCandidate_t>& out) const;

    QuestStartSpawnTable_t spawnTable;
    /// Terrain objects of earlier quests, as the start's "terrainObjectFromQuest" elements name
    /// them: the quest, the terrain object and the modifiers its spawns are filed under.
    std::vector<QuestTerrainObjectReference_t> earlierTerrainObjects;

protected:
    /// How many NPCs of `entry` generation places: needed and maximum.
    virtual uint64_t NpcsFor(const QuestStartSpawnEntry_t& entry) const = 0;
    virtual bool DropsItem() const { return false; }
};

/// NPCs in terrain objects that drop the quest's item (code 12): enough of them that the item
/// drops about twice.
class QuestStartLootFromNpcInQuestTerrainObject final : public QuestStartInQuestTerrainObject {
public:
    uint32_t GetType() const override { return QUESTSTART_LOOT_FROM_NPC_IN_QUEST_TERRAIN_OBJECT; }
    uint64_t GetLinkedValue() const override { return itemId; }

    uint64_t itemId = 0;

protected:
    uint64_t NpcsFor(const QuestStartSpawnEntry_t& entry) const override {
        return entry.dropChance == 1.0 ? 1 : uint64_t(2.0 / entry.dropChance);
    }
    bool DropsItem() const override { return true; }
};

/// An NPC in a terrain object that offers the quest (code 13).
class QuestStartNpcInQuestTerrainObject final : public QuestStartInQuestTerrainObject {
public:
    uint32_t GetType() const override { return QUESTSTART_NPC_IN_QUEST_TERRAIN_OBJECT; }

protected:
    uint64_t NpcsFor(const QuestStartSpawnEntry_t&) const override { return 1; }
};
