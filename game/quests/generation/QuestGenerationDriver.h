#pragma once
// One attempt to generate a whole quest into a big chunk: the hub, the start, the instances, the
// phasing changes, every objective in its order and every ending, all written into the copies
// of the big chunk's state that the caller hands over (QuestGenerationState_t and the attempt
// record below). The caller keeps the copies only when the attempt succeeds; a failed attempt
// leaves nothing of itself anywhere else. Runs on the thread of the big chunk's final step.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/Random.h"
#include "core/SharedPointer.h"
#include "game/quests/QuestHubPick.h"
#include "game/quests/generation/QuestGenerationState.h"
#include "game/quests/generation/QuestHubChoice.h"
#include "game/quests/generation/QuestStartGeneration.h"
#include "quests/ScenarioInfo.h"

class Quest;
class QuestStart;
class QuestObjective;
class QuestEnd;

/// A structure a quest part placed: the cell's area, its terrain object, where its elements
/// begin in the generated big chunk's object list, the elements and the set flag.
struct QuestPartStructure_t {
    uint64_t areaId = 0;
    uint64_t terrainObjectId = 0;
    uint64_t firstElement = 0;
    std::vector<TerrainObjectGenerateInfo> elements;
    uint8_t set = 1;
};
/// Structure kinds of the structure map.
enum EQuestStructureKind : uint8_t { QuestStructureEnd = 2, QuestStructureObjective = 4, QuestStructureEntity = 8 };
/// (part index, structure kind) -> the structures the part placed.
using QuestStructureMap_t = std::map<std::pair<uint16_t, uint8_t>, std::vector<QuestPartStructure_t>>;

/// The attempt's own state beside the generation state: everything here is the caller's copy.
struct QuestGenerationAttempt_t {
    explicit QuestGenerationAttempt_t(QuestGenerationState_t& generation) : state(generation) {}
    QuestGenerationState_t& state;
    SharedPointer<const Quest> quest;
    QuestStartCandidate_t start;
    QuestHubAssignments_t hubAssignments;
    std::optional<size_t> currentHub;
    QuestHubRegistry_t hubRegistry;
    /// Ids of earlier parts this big chunk handed out: id set B of a search is these less the
    /// part's predecessors.
    std::set<uint64_t> earlierIds;
    /// Every running id the caller handed out in this big chunk; the attempt adds its own.
    std::set<uint64_t> runningIds;
    /// Quest id -> the structures its parts placed (this quest's own under its id).
    std::map<uint64_t, QuestStructureMap_t> structures;
    /// The structures earlier quests placed, as the start and reuse look them up; this quest's
    /// own are added as they are placed.
    QuestGeneratedStructures_t generatedStructures;
    /// Species, model items and model files; tests hand a table of their own.
    const QuestEntityLookup_t* lookup = nullptr;
    /// The planet's liquid level (ground tests).
    uint16_t liquidLevel = 0;
    /// Branch -> objective index (descending) -> the id that stands for the quest there.
    std::map<uint16_t, std::map<uint16_t, uint64_t, std::greater<uint16_t>>> branchIds;
    std::set<uint16_t> generatedEndings;
    /// Done marks of the phasing changes, bit i of word i / 32.
    std::vector<uint32_t> doneNpcChanges, doneModifierChanges;
    /// Model variations of NPC entities; seeded from the engine at the start of the attempt.
    XOrShift_RNG_64 variations{1};
    /// Per hub of the state: its spawn points by type name, for parts placed in the hub.
    std::map<size_t, QuestHubSpawnPoints_t> hubSpawnPoints;
    /// The hub choice's seed (tests); production draws it from the performance counter.
    std::optional<uint64_t> hubSeed;
    /// 1 while a later start candidate may still succeed; cleared once the start is placed.
    uint8_t retry = 1;
    /// Objective index -> the spawn points each scenario objective took at its hub, which the
    /// final step files under the generated quest's scenario key once the quest is registered.
    std::map<uint16_t, ScenarioInfo_t> scenarios;
};

/// The attempt's entity lookup: its own, else the registries'.
const QuestEntityLookup_t& EntityLookupOf(const QuestGenerationAttempt_t& attempt);

/// Runs one attempt. True: the quest stands complete in the copies. False: the caller drops the
/// copies and tries its next start candidate only while `attempt.retry` is 1. Whatever a stage
/// throws ends the attempt here (an ERROR line with the quest id) and answers false.
bool GenerateQuestInBigChunk(QuestGenerationAttempt_t& attempt);

/// The most instances one attempt makes of a quest.
inline constexpr uint32_t kMaxQuestInstances = 64;
/// Step 7: the quest's further instances, each one more than the largest id of the attempt's id
/// set (the first is the attempt's own), and the links its definition declares between them in
/// the state's two link maps.
void MakeQuestInstances(QuestGenerationState_t& state, const Quest& quest);

// --- the stages, each false on a failure it has logged ---

/// Every objective in the quest's order, then every entity (a secondary objective), with the
/// pending changes retried after each.
bool GenerateObjectives(QuestGenerationAttempt_t& attempt);
/// One objective (the dispatch by its type).
bool GenerateObjective(QuestGenerationAttempt_t& attempt, const QuestObjective& objective);
/// The endings, until every ending of the quest is generated or none is left to try.
void GenerateEndings(QuestGenerationAttempt_t& attempt);
/// Makes each pending NPC and modifier change whose parts exist and marks it done.
void MakePendingChanges(QuestGenerationAttempt_t& attempt);
/// Whether every phasing change of the quest is done.
bool AllChangesDone(const QuestGenerationAttempt_t& attempt);
bool MakeNpcChange(QuestGenerationAttempt_t& attempt, size_t change);
bool MakeModifierChange(QuestGenerationAttempt_t& attempt, size_t change);

/// The part a reference names: kind 0 start (index 0), 1 objective, 2 end, 4 entity, others
/// phasing; quest all ones for the quest being generated. A part that takes over another is
/// followed once. Null when it cannot be resolved.
const GeneratedQuestPart_t* ResolveQuestPartReference(const QuestGenerationAttempt_t& attempt, uint32_t kind,
                                                      uint16_t index, uint64_t questId);

/// The attempt's log lines: only for quests marked Debug, DEBUG in the error log.
void LogGenerationFailure(const QuestGenerationState_t& state, std::string_view reason);
void LogGenerationProgress(const QuestGenerationState_t& state, std::string_view progress);
/// "Cannot generate quest objective <n>" + `rest`.
void LogObjectiveFailure(const QuestGenerationState_t& state, uint64_t index, std::string_view rest);
