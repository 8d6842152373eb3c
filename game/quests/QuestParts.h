#pragma once
// The quest parts a definition owns (starts, objectives and entities, ends) as far as the
// registry, the start-up passes and unique generation read them: their kind, the quests they
// refer to, whether they need terrain to be generated, and their distance requirements.
// Built by the quest parser on the start-up thread, read-only afterwards.
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

/// What a distance requirement measures from; the first four name a part of another quest.
enum class EQuestDistanceType : uint32_t {
    QuestStart = 0,
    QuestObjective = 1,
    QuestEnd = 2,
    Phasing = 3,
    QuestHub = 4,
    QuestHubTerrainObject = 5,
    PointOfInterest = 6,
    TerrainObject = 7,
};

/// One "distance" element of a quest part, as far as the start-up order of a quest group reads it.
struct QuestDistanceRequirement_t {
    EQuestDistanceType type = EQuestDistanceType::QuestStart;
    uint64_t questId = ~uint64_t(0); // all ones: none
};

using QuestDistanceRequirements_t = std::vector<QuestDistanceRequirement_t>;

/// Type codes of the starts the start-up passes tell apart.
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
    /// Adds the ids of the quests this start refers to.
    virtual void GetReferencedQuests(std::set<uint64_t>&) const {}
    /// Whether the start must be placed into terrain by quest generation.
    virtual bool RequiresGeneration() const { return false; }
    /// True for an NPC start whose NPC list is empty.
    virtual bool IsNpcListEmpty() const { return false; }

    QuestDistanceRequirements_t distances;
};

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

    std::vector<Entry_t> entries;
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
class QuestStartFromPreQuestObjective final : public QuestStartFromPreQuest {
public:
    using QuestStartFromPreQuest::QuestStartFromPreQuest;
    uint32_t GetType() const override { return QUESTSTART_FROM_PRE_QUEST_OBJECTIVE; }
};
class QuestStartFromPreQuestEnd final : public QuestStartFromPreQuest {
public:
    using QuestStartFromPreQuest::QuestStartFromPreQuest;
    uint32_t GetType() const override { return QUESTSTART_FROM_PRE_QUEST_END; }
};
class QuestStartFromPreQuestEntity final : public QuestStartFromPreQuest {
public:
    using QuestStartFromPreQuest::QuestStartFromPreQuest;
    uint32_t GetType() const override { return QUESTSTART_FROM_PRE_QUEST_ENTITY; }
};

class QuestObjective {
public:
    /// Flag bits the registry reads.
    static constexpr uint64_t kPhaseTransition = 0x2;
    static constexpr uint64_t kProgressWhileInArea = 0x100;

    virtual ~QuestObjective() = default;
    virtual uint32_t GetType() const = 0;
    virtual void GetReferencedQuests(std::set<uint64_t>&) const {}
    virtual bool RequiresGeneration() const { return false; }

    uint64_t flags = 0;
    QuestDistanceRequirements_t distances;
};

class QuestEnd {
public:
    virtual ~QuestEnd() = default;
    virtual uint32_t GetType() const = 0;
    virtual void GetReferencedQuests(std::set<uint64_t>&) const {}
    virtual bool RequiresGeneration() const { return false; }

    QuestDistanceRequirements_t distances;
};

/// A change of NPCs by phase, as far as the start-up order reads it.
struct QuestNpcPhasingChange_t {
    QuestDistanceRequirements_t distances;
};
