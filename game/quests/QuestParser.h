#pragma once
// Reading one quest element of "data/quests.xml": the state the child readers share while one
// element is read, the values every objective and entity element hands to the reader of its
// kind, and the table of those kind readers. Start-up thread only: the table is filled before
// the quest file is read and only read afterwards.
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/SharedPointer.h"
#include "game/quests/QuestDistance.h"

class BiomeIdentifier;
class Quest;
class QuestStart;
namespace pugi {
class xml_node;
}

/// The state one Quest::ParseQuest call shares between its child readers; discarded when the
/// call returns.
struct QuestParseState_t {
    /// The definition being built; objectives keep a weak reference to it.
    SharedPointer<Quest> quest;
    /// The quest element being read, for the phasing changes read after the final checks; null
    /// when the definition is built without one.
    const pugi::xml_node* element = nullptr;
    /// Starts by biome (null: starts that belong to no biome), in the order built.
    std::unordered_map<const BiomeIdentifier*, std::vector<std::unique_ptr<QuestStart>>> starts;
    /// The decision branches of all "objective" elements (0 for one that names none).
    std::set<uint16_t> knownBranches;
    /// Objective indexes another objective takes its item from ("RequireItemFromObjective",
    /// "ConsumeItemFromObjective").
    std::set<uint32_t> itemSourceObjectives;
    /// Objective indexes a "Combined" objective takes its progress from.
    std::set<uint32_t> combinedProgressObjectives;
    /// Per decision branch, the non-optional objectives read so far.
    std::map<uint16_t, uint64_t> nonOptionalCounts;
    /// The index the next objective, or the next entity, receives.
    uint64_t objectiveCounter = 0;
    uint64_t entityCounter = 0;
    /// The quest element's "EndPhaseTransition" and "EndPhaseTransitionDelay".
    bool endPhaseTransition = false;
    uint32_t endPhaseTransitionDelay = 0;
};

/// The kind code an objective or entity element has when its "Type" names no known kind.
inline constexpr uint32_t kUnknownObjectiveKind = 30;

/// What every objective and entity element hands to the reader of its kind.
struct QuestObjectiveValues_t {
    std::string type;   // the "Type" text: kinds that share a code tell themselves apart by it
    uint32_t code = kUnknownObjectiveKind;
    uint16_t count = 0; // "Count"
    uint64_t flags = 0; // the objective flag word (EObjectiveFlag)
    std::set<uint16_t> decisionBranches;
    std::map<uint16_t, uint64_t> requiredPreviousObjectives;
    uint16_t itemSource = 0xFFFF; // the objective the item comes from; all ones: none
    bool consumeItem = true;
    bool interactionItem = false;
    QuestDistanceRequirements_t distances;
    uint64_t index = 0; // the index the object receives
    bool entity = false;
};

/// The reader of one objective kind: reads the rest of `element`, builds the objective with
/// `values`, appends it to the quest's parse-order list and advances the counter of its list.
/// False rejects the quest; the reader has logged why.
using QuestObjectiveKindReader_t = bool (*)(Quest& quest, QuestParseState_t& state, const pugi::xml_node& element,
                                           QuestObjectiveValues_t& values);

/// The objective kind readers by kind code. Filled at start-up before the quest file is read
/// (RegisterQuestObjectiveReaders), read-only afterwards.
class QuestObjectiveReaderTable {
public:
    /// Files `reader` for `code`; a later call for the same code replaces it.
    void Register(uint32_t code, QuestObjectiveKindReader_t reader);
    /// The reader of `code`, or null when none is registered.
    QuestObjectiveKindReader_t Find(uint32_t code) const;
    /// Whether any reader is registered.
    bool Empty() const { return readers.empty(); }

private:
    std::map<uint32_t, QuestObjectiveKindReader_t> readers;
};

/// The table the quest parser reads. Start-up thread.
QuestObjectiveReaderTable& QuestObjectiveReaders();

/// Registers the reader of every objective kind that is built into `table`. Idempotent.
void RegisterQuestObjectiveReaders(QuestObjectiveReaderTable& table);

/// Hands `element` with its common values to the reader of `values.code`. A kind without a
/// reader rejects the quest with a WARNING that names the quest and the kind.
bool ReadQuestObjectiveKind(Quest& quest, QuestParseState_t& state, const pugi::xml_node& element,
                            QuestObjectiveValues_t& values);

/// Reads one "objective" or "entity" element: its common values, then the reader of its kind
/// (ReadQuestObjectiveKind). False rejects the quest.
bool ReadQuestObjectiveElement(Quest& quest, QuestParseState_t& state, const pugi::xml_node& element);

/// The other children of a quest element. Each returns false when the quest is rejected (it has
/// logged why).
bool ReadQuestStartElement(Quest& quest, QuestParseState_t& state, const pugi::xml_node& element);
bool ReadQuestEndElement(Quest& quest, QuestParseState_t& state, const pugi::xml_node& element);
/// "experience", "currency", "reward", "requirements", "decisionBranch", "hub",
/// "endPhaseTransition", "rumor", "giveItem" and "generateWithQuest".
bool ReadQuestLevelElement(Quest& quest, QuestParseState_t& state, const pugi::xml_node& element);

/// The steps after the last child of `state.quest`: filing the objectives, the final checks,
/// the phasing changes of `state.element`, phase numbering and registration. False when a check rejects the quest (logged). True when
/// the quest was registered, also when its id was taken already (the first definition stays).
bool FinishQuest(QuestParseState_t& state);
