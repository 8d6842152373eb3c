#pragma once
// The open-world placement of a quest's NPC and model objectives: which NPCs or which model an
// objective asks for in an area, the generators that place them around a candidate cell of the
// placement search, and the reuse of the spawns of an earlier part instead. Works only on the
// attempt's generation state (its copies); runs on the generating thread, no lock.
#include <array>
#include <climits>
#include <cstdint>
#include <functional>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "core/Vector.h"
#include "game/quests/generation/QuestPlacementSearch.h"

class BiomeIdentifier;
class Quest;
class QuestEntityLookup_t;
class QuestObjective;
class QuestObjectiveItemModelBase;
class XOrShift_RNG_64;
struct QuestGenerationState_t;

/// A reference to a part of this or an earlier quest: kind 0 start, 1 objective, 2 end,
/// 3 phasing, 4 entity; quest id all ones: the quest being generated.
struct QuestObjectiveReuseInfo_t {
    uint32_t kind = 0;
    uint16_t index = 0;
    uint64_t questId = ~uint64_t(0);
};

/// What every generator of one objective shares; built by the driver once per objective.
struct QuestObjectivePlacement_t {
    const QuestObjective& objective;
    uint16_t index = 0;
    bool secondary = false;          ///< the objective's Entity flag (0x40)
    uint64_t entityFlags = 4;        ///< 4 for a main objective, 0x2000 for a secondary one
    double areaFactor = 1.5;         ///< UsesWideObjectiveArea ? 2.5 : 1.5
    std::set<uint64_t> predecessors; ///< id set A of the search
    std::set<uint64_t> idsB;         ///< id set B of the search
    uint16_t baseLevel = 0;          ///< the planet's liquid level
    XOrShift_RNG_64& variationRng;   ///< the driver's xorshift generator
    const QuestEntityLookup_t& lookup;
    /// Quest definitions by id; empty: Quest::GetQuest.
    std::function<const Quest*(uint64_t)> findQuest = {};
};

/// The area id quest-area cells carry for a biome of the objectives' per-biome tables.
uint64_t QuestAreaIdOf(const BiomeIdentifier* biome);

/// True when a distance requirement of the objective is of a hub or object type (QuestHub,
/// QuestHubTerrainObject, PointOfInterest, TerrainObject).
bool UsesWideObjectiveArea(const QuestObjective& objective);

/// The objective's reuse references in order (NPC kinds 5, 9, 13, 17; empty for the others).
std::vector<QuestObjectiveReuseInfo_t> GetObjectiveReuseInfos(const QuestObjective& objective);

/// Generates the objective from the spawns of the referenced part: true when it did (the part
/// and its links are recorded). A refusal logs "Cannot reuse for quest objective <n>: ..." for
/// Debug quests and changes nothing. `itemId`: the CollectItemDrop objective's item, else 0.
bool ReuseStructureForObjective(QuestGenerationState_t& state, const QuestObjectivePlacement_t& placement,
                                const QuestObjectiveReuseInfo_t& reference, uint16_t needed, uint64_t itemId);

// --- NPC objectives (5, 9, 13, 17) ---

/// An NPC or model entry of an objective's per-area list, as the generators read it.
struct QuestPlacementEntry_t {
    uint64_t id = 0; ///< species id (NPCs) or model item id (models)
    uint64_t flags = 0;
    uint64_t faction = 0;
    uint64_t ai = 0;
    int8_t levelOffset = 0;
    std::array<uint64_t, 2> variation{}, variationMask{}; ///< (high, low) words
    int32_t fixedLevel = INT32_MAX; ///< INT32_MAX: stands on the ground
    int32_t lowest = INT32_MIN, highest = INT32_MAX; ///< allowed levels relative to the liquid level
    std::vector<std::pair<uint16_t, double>> loot; ///< amounts with their chances
    double dropChance = 1.0;
};

/// One NPC the objective may place in an area.
struct NpcCandidate_t {
    QuestPlacementEntry_t entry;
    double chance = 1.0;
    double weight = 1.0;
    VECTOR3<int64_t> box{0, 0, 0};
    bool hasVariationSlots = false;
};
struct NpcCandidateList_t {
    uint64_t count = 0; ///< N0: how many NPCs to place
    std::vector<NpcCandidate_t> candidates;
};
/// The candidate builder of the objective's type for `areaId`; nothing for another type or an
/// area the objective lists no NPCs for.
NpcCandidateList_t GetNpcObjectiveCandidates(const QuestObjective& objective, uint64_t areaId);
/// The area filter of the NPC objectives' search: the objective lists NPCs for the area.
bool IsNpcObjectiveArea(const QuestObjective& objective, uint64_t areaId);
/// The category function: the objective's target marker when it lists NPCs for the area, else 0.
uint16_t NpcObjectiveCategory(const QuestObjective& objective, uint64_t areaId);
/// The generator: places the objective's NPCs around the candidate cell and records the part.
/// `placement` must outlive the returned callable.
QuestPlacementGenerator_t FindObjectiveNpcArea(QuestGenerationState_t& state, const QuestObjectivePlacement_t& placement);

// --- model objectives (7, 15) ---

/// The model an objective places in an area.
struct ObjectiveModelChoice_t {
    uint64_t count = 0; ///< N0
    bool chosen = false;
    QuestPlacementEntry_t entry;
    size_t index = 0;
};
/// One entry of the area's model list drawn uniformly with the generation engine; N0 = 1 for a
/// needed count of 1, else 2 x count. Nothing (and no draw) for an area without entries.
ObjectiveModelChoice_t PickObjectiveModel(const QuestObjectiveItemModelBase& objective, std::mt19937_64& engine,
                                          uint64_t areaId);
bool IsModelObjectiveArea(const QuestObjectiveItemModelBase& objective, uint64_t areaId);
/// The generator: places the objective's models around the candidate cell and records the part.
/// `placement.objective` must be a QuestObjectiveItemModelBase; `placement` must outlive the callable.
QuestPlacementGenerator_t FindObjectiveModelArea(QuestGenerationState_t& state, const QuestObjectivePlacement_t& placement);

// --- the open-world stage of one objective, as the driver calls it ---

/// Runs the sequential placement search with the NPC (5, 9, 13, 17) or model (7, 15) objective
/// callables. False: no cell served; the caller logs ": No valid area found.".
bool PlaceObjectiveInOpenWorld(QuestGenerationState_t& state, const QuestObjectivePlacement_t& placement);
