#pragma once
// The start part of a quest definition: the abstract base every start kind derives from and
// its type codes. Built by the quest parser on the start-up thread, read-only afterwards.
#include <array>
#include <cstdint>
#include <set>

#include "game/quests/QuestDistance.h"
#include "game/quests/QuestHub.h"

/// Start type codes (`QuestStart::GetType`); 2 and 4 are unused.
enum EQuestStartType : uint32_t {
    QUESTSTART_NPC = 0,
    QUESTSTART_NPC_LOOT = 1,
    QUESTSTART_MODEL_TERRAIN_OBJECT = 3,
    QUESTSTART_COMMUNICATOR = 5,
    QUESTSTART_FROM_PRE_QUEST_START = 6,
    QUESTSTART_FROM_PRE_QUEST_OBJECTIVE = 7,
    QUESTSTART_FROM_PRE_QUEST_END = 8,
    QUESTSTART_FROM_PRE_QUEST_ENTITY = 9,
    QUESTSTART_NPC_TERRAIN_OBJECT = 10,
    QUESTSTART_NPC_LOOT_TERRAIN_OBJECT = 11,
    QUESTSTART_LOOT_FROM_NPC_IN_QUEST_TERRAIN_OBJECT = 12,
    QUESTSTART_NPC_IN_QUEST_TERRAIN_OBJECT = 13,
};

class QuestStart {
public:
    virtual ~QuestStart() = default;
    virtual uint32_t GetType() const = 0;
    /// True for an NPC start whose distance list is empty.
    virtual bool HasNoDistanceRequirements() const { return false; }
    /// Adds the ids of the quests this start refers to.
    virtual void GetReferencedQuests(std::set<uint64_t>&) const {}
    /// A stored reference of the kind (the item a start hands out, for one); 0 by default.
    virtual uint64_t GetLinkedValue() const { return 0; }
    /// Applies the start's possible quest hubs to the hub state of `hub` for quest `questId`
    /// (quest generation); true by default.
    virtual bool ModifyHubState(const QuestHubObjects_t& /*hub*/, uint64_t /*questId*/, QuestHubState_t& /*state*/) const {
        return true;
    }
    /// Whether the objects of `hub` can be assigned to the start's roles (Quest::AssignObjectsToCounter);
    /// false by default.
    virtual bool AssignObjects(const QuestHubObjects_t& /*hub*/, uint64_t /*questId*/) const { return false; }
    /// Whether the start must be placed into terrain by quest generation.
    virtual bool RequiresGeneration() const { return true; }
    /// True for an NPC start whose NPC list is empty.
    virtual bool IsNpcListEmpty() const { return false; }

    uint64_t speciesId = 0;
    uint64_t aiId = 0;
    uint64_t factionId = 0;
    int8_t levelOffset = 0;
    std::array<uint64_t, 2> spawnParameters0{};
    std::array<uint64_t, 2> spawnParameters1{};
    QuestDistanceRequirements_t distances;
};

/// Base of the NPC starts.
class QuestStartGeneratedInWorld : public QuestStart {};
/// Base of the starts placed in a quest terrain object: the first of its possible hubs that
/// fits a hub gives the hub's objects their roles.
class QuestStartInTerrainObject : public QuestStart {
public:
    bool ModifyHubState(const QuestHubObjects_t& hub, uint64_t questId, QuestHubState_t& state) const override {
        return ModifyHubStateForStart(possibleHubs, hub, questId, state);
    }

    PossibleQuestHubs_t possibleHubs;
};
