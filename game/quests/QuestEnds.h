#pragma once
// The end kinds of a quest: where a player turns it in (where it started, at another quest's
// start, end, objective or entity, at an NPC chosen by name, in a quest terrain object), and the
// completion changes an end applies to NPCs for the player. Built by the quest parser on the
// start-up thread, read-only afterwards; any thread may call them.
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/SharedPointer.h"
#include "game/quests/QuestEnd.h"

class NPC_t;
class Player_t;
class Quest;
struct QuestID_t;
struct QuestNpcChange_t;
struct QuestProgressView_t;

/// Turned in where the quest started.
class QuestEndSameAsStart final : public QuestEnd {
public:
    uint32_t GetType() const override { return QUESTEND_SAME_AS_START; }
    bool RequiresGeneration() const override { return false; }
};

/// Turned in at a part of another quest; all ones for the other quest names none.
class QuestEndAtOtherQuest : public QuestEnd {
public:
    static constexpr uint64_t kNone = ~uint64_t(0);
    /// {other quest id}, or nothing when it names none.
    void GetReferencedQuests(std::set<uint64_t>& ids) const override {
        if (otherQuestId != kNone)
            ids.insert(otherQuestId);
    }
    uint64_t otherQuestId = kNone;
};

class QuestEndFromQuestStart final : public QuestEndAtOtherQuest {
public:
    uint32_t GetType() const override { return QUESTEND_FROM_QUEST_START; }
};
class QuestEndFromQuestEnd final : public QuestEndAtOtherQuest {
public:
    uint32_t GetType() const override { return QUESTEND_FROM_QUEST_END; }
    int16_t decisionBranch = 0; // the other quest's end branch
};
class QuestEndFromQuestObjective : public QuestEndAtOtherQuest {
public:
    uint32_t GetType() const override { return QUESTEND_FROM_QUEST_OBJECTIVE; }
    int16_t index = 0; // the other quest's objective
};
/// As QuestEndFromQuestObjective; the index counts the other quest's entity list.
class QuestEndFromQuestEntity final : public QuestEndFromQuestObjective {
public:
    uint32_t GetType() const override { return QUESTEND_FROM_QUEST_ENTITY; }
};

/// One NPC a named entity of an end may be: its spawn data and the entity names it carries.
struct QuestEndCandidate_t {
    uint64_t speciesId = 0;
    uint64_t modelId = 0;
    std::vector<uint8_t> positionData;
    std::vector<std::string> entityNames;
    uint8_t flags[2]{};
};
/// The objects of a quest hub by entity name (their object ids).
using QuestHubRecords_t = std::map<std::string, std::vector<uint64_t>>;
/// A named entity picked for an end: the candidate and the hub objects of its names; empty
/// `records` when none was found.
struct QuestEndPick_t {
    QuestEndCandidate_t candidate;
    std::vector<uint64_t> records;
};

/// Turned in at an NPC chosen by name among candidates.
class QuestEndNpc final : public QuestEnd {
public:
    uint32_t GetType() const override { return QUESTEND_NPC; }
    bool HasNamedEntity(const std::string& name) const override { return namedEntities.contains(name); }
    /// Draws candidates of `name` without replacement until one has objects in `hub`; an empty
    /// pick when the end has no such name (no draw) or no candidate has any.
    QuestEndPick_t PickNamedEntity(const QuestHubRecords_t& hub, const std::string& name, std::mt19937_64& rng) const;

    std::unordered_map<uint64_t, QuestEndCandidate_t> npcs;
    std::map<std::string, std::vector<QuestEndCandidate_t>> namedEntities;
};

/// One NPC entry of a spawn group: the candidate.
using QuestEndSpawnTable_t = std::map<uint64_t, std::map<uint64_t, std::vector<QuestEndCandidate_t>>>;
/// A request to spawn NPCs of one group of an ending structure.
struct QuestEndSpawnRequest_t {
    uint64_t needed = 0;
    uint64_t maximum = 0;
    uint64_t groupId = 0;
    std::vector<std::pair<QuestEndCandidate_t, double>> entries; // with their weights
};

/// Turned in at an NPC in a quest terrain object generated for the ending. Its spawn requests
/// come from its spawn table (they hide the terrain-object requests of the base).
class QuestEndNpcTerrainObject final : public QuestEndGenerateTerrainObject {
public:
    uint32_t GetType() const override { return QUESTEND_NPC_TERRAIN_OBJECT; }
    /// One request per spawn group of terrain object `terrainObjectId`, in group order; none
    /// when the spawn table lacks it.
    std::vector<QuestEndSpawnRequest_t> GetSpawnRequests(uint64_t terrainObjectId) const;
    /// Appends the request of one group: one NPC, each entry at weight 1; nothing when either id
    /// is missing.
    void GetSpawnRequestsFor(uint64_t terrainObjectId, uint64_t groupId,
                                  std::vector<QuestEndSpawnRequest_t>& out) const;

    QuestEndSpawnTable_t spawnTable;
};

/// The end's completion change for an NPC of `speciesId`: the one for that species, else the
/// one for every species (species 0); null when the end has neither.
const QuestNpcChange_t* CompletionChangeFor(const QuestEnd& end, uint64_t speciesId);

/// Where a player who completed `quest` at end branch `branch` finds the change for `npc`: the
/// first end closing that branch (an end without branches closes branch 0, as the reader gives
/// every end at least one) whose change for the NPC's species applies, its Condition holding
/// for the completed quest in `view`. Null when no end has one. The caller holds the NPC's lock.
const QuestEnd* FindCompletedEnd(const Quest& quest, uint16_t branch, const QuestProgressView_t& view, const NPC_t& npc);

/// Files the end's completion change for `npc` (CompletionChangeFor) on the NPC for `player`
/// under "QuestCompleted", with its species, look, AI, attitude and attackability as far as it
/// names them; with `tell`, the player is told at once and hears one of the change's texts from
/// the NPC. False when the end has no change for the NPC. The caller holds the NPC's lock
/// (and, with `tell`, the player's).
bool ApplyCompletionChange(const QuestEnd& end, const SharedPointer<NPC_t>& npc, const SharedPointer<Player_t>& player,
                           bool tell);

/// The hand-in of `key` (a quest of `quest`) at end branch `branch`: the NPC the player talks to
/// takes on the change of the end the player completed at (FindCompletedEnd), and says so. Takes
/// both locks together; neither may be held by the caller.
void ApplyHandInChange(const SharedPointer<const Quest>& quest, const QuestID_t& key, uint16_t branch,
                       const SharedPointer<Player_t>& player, const SharedPointer<NPC_t>& npc);
