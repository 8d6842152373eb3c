#pragma once
// The quest part class family a definition owns: starts, objectives and entities, ends and
// rewards, with the start kinds the registry and the start-up passes tell apart.
// Built by the quest parser on the start-up thread, read-only afterwards.
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "game/quests/QuestDistance.h"
#include "game/quests/QuestEnd.h"
#include "game/quests/QuestObjective.h"
#include "game/quests/QuestPhasing.h"
#include "game/quests/QuestStart.h"

/// A start that another quest's event hands out (the communicator of the quest log).
class QuestStartCommunicator final : public QuestStart {
public:
    /// One event of another quest that starts this one.
    struct Entry_t {
        uint16_t part = 0;
        uint16_t kind = 0;
        uint64_t questId = 0;
    };
    QuestStartCommunicator() = default;
    explicit QuestStartCommunicator(std::vector<Entry_t> entries_) : entries(std::move(entries_)) {}
    uint32_t GetType() const override { return QUESTSTART_COMMUNICATOR; }
    bool RequiresGeneration() const override { return false; }
    /// False without a hub; else the hub's objects take the roles of its spawn types (its model
    /// spawns or its NPC spawns).
    bool AssignObjects(const QuestHubObjects_t& hub, uint64_t questId) const override;

    std::vector<Entry_t> entries;                 // the triggers
    std::vector<std::string> entityTypes;         // the "Type" of its "npcSpawn" or "modelSpawn" children
    PossibleQuestHubs_t possibleHubs;             // its "hub" children
    bool hasHub = false;
    bool usesModels = false;                      // its spawns are "modelSpawn"
};

/// A start taken from a part of an earlier quest: its start, an objective, an end or an entity.
class QuestStartFromPreQuest : public QuestStart {
public:
    QuestStartFromPreQuest(uint64_t preQuestId_, uint16_t number_) : preQuestId(preQuestId_), number(number_) {}
    void GetReferencedQuests(std::set<uint64_t>& ids) const override { ids.insert(preQuestId); }

    uint64_t preQuestId = 0;
    uint16_t number = 0; // objective, end or entity number; unused by the start form
};

class QuestStartFromPreQuestStart final : public QuestStartFromPreQuest {
public:
    using QuestStartFromPreQuest::QuestStartFromPreQuest;
    uint32_t GetType() const override { return QUESTSTART_FROM_PRE_QUEST_START; }
};
class QuestStartFromPreQuestObjective : public QuestStartFromPreQuest {
public:
    using QuestStartFromPreQuest::QuestStartFromPreQuest;
    uint32_t GetType() const override { return QUESTSTART_FROM_PRE_QUEST_OBJECTIVE; }
    /// The item the objective hands out with the quest.
    uint64_t GetLinkedValue() const override { return itemId; }

    uint64_t itemId = 0;
    double itemChance = 0.0;
};
class QuestStartFromPreQuestEnd final : public QuestStartFromPreQuest {
public:
    using QuestStartFromPreQuest::QuestStartFromPreQuest;
    uint32_t GetType() const override { return QUESTSTART_FROM_PRE_QUEST_END; }
};
class QuestStartFromPreQuestEntity final : public QuestStartFromPreQuestObjective {
public:
    using QuestStartFromPreQuestObjective::QuestStartFromPreQuestObjective;
    uint32_t GetType() const override { return QUESTSTART_FROM_PRE_QUEST_ENTITY; }
};
