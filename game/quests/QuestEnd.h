#pragma once
// The end and reward parts of a quest definition: the abstract bases every end and reward kind
// derives from and their type codes. Built by the quest parser on the start-up thread,
// read-only afterwards.
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "game/quests/QuestDistance.h"
#include "game/quests/QuestNpcChange.h"
#include "game/quests/QuestObjective.h"

/// End type codes (`QuestEnd::GetType`).
enum EQuestEndType : uint32_t {
    QUESTEND_SAME_AS_START = 0,
    QUESTEND_FROM_QUEST_START = 1,
    QUESTEND_FROM_QUEST_END = 2,
    QUESTEND_FROM_QUEST_OBJECTIVE = 3,
    QUESTEND_FROM_QUEST_ENTITY = 4,
    QUESTEND_NPC = 5,
    QUESTEND_NPC_TERRAIN_OBJECT = 6,
};

class QuestEnd {
public:
    virtual ~QuestEnd() = default;
    /// Adds the ids of the quests this end refers to.
    virtual void GetReferencedQuests(std::set<uint64_t>&) const {}
    virtual bool HasNamedEntity(const std::string& /*name*/) const { return false; }
    virtual uint32_t GetType() const = 0;
    virtual uint8_t GetTargetMarker() const { return 0; }
    uint8_t GetTargetMarkerAlt() const { return GetTargetMarker(); }
    /// Whether the end must be placed into terrain by quest generation.
    virtual bool RequiresGeneration() const { return true; }

    /// The "onComplete" changes of the end by species id (0: any species).
    std::map<uint64_t, QuestNpcChange_t> completionChanges;
    /// The decision branches this end closes.
    std::set<uint16_t> decisionBranches;
    uint64_t questId = 0;
    QuestDistanceRequirements_t distances;
};

/// Base of the ends at another quest's start or end.
class QuestEndFromQuestStartOrEnd : public QuestEnd {};

/// Base of the ends generated into a quest terrain object.
class QuestEndGenerateTerrainObject : public QuestEnd {
public:
    uint8_t GetTargetMarker() const override { return 255; }
    /// One request per terrain object named under `areaId`, in ascending terrain object id.
    std::vector<QuestSpawnRequest_t> GetSpawnRequests(uint64_t areaId) const;
    /// Appends the request for one terrain object: needed n, maximum n + n/2.
    void GetSpawnRequestsFor(uint64_t areaId, uint64_t terrainObjectId, std::vector<QuestSpawnRequest_t>& out) const;

    QuestTerrainObjects_t terrainObjects;
};

/// Reward type codes (`QuestReward::GetType`).
enum EQuestRewardType : uint32_t {
    QUESTREWARD_ITEM = 0,
};

class QuestReward {
public:
    virtual ~QuestReward() = default;
    virtual uint32_t GetType() const = 0;
};
