#pragma once
// The generated parts of the quest being generated and what they mean for later parts and later
// quests: adding a part, registering it under its part kinds, reserving its spawn boxes, the
// links of ids to parts, the ids that replace others per decision branch, the users of spawn
// points and the texts structure elements use per id. Works on the attempt's generation state;
// takes no lock (during a parallel search only the claim holder calls these).
#include <cstdint>
#include <set>
#include <string>

#include "game/quests/generation/QuestGenerationState.h"

/// Enters the part's model spawns in the spawn-point occupancy, appends the part and registers it
/// in the added-part index.
void AddGeneratedPart(QuestGenerationState_t& state, const GeneratedQuest::QuestObjective_t& entity,
                      const PlanetTerrainQuestSpawnDesc_t& data);
/// A part of objective `objective` whose spawns fill the box from `low` to `high` (cells, both
/// inclusive), with the entity flags `flags` and "set in a structure" (0x10000): added
/// (`AddGeneratedPart`) and registered in full in the own part index.
void AddStructurePart(QuestGenerationState_t& state, uint64_t flags, uint64_t objective, const VECTOR3<int64_t>& low,
                      const VECTOR3<int64_t>& high, const PlanetTerrainQuestSpawnDesc_t& data);
/// Registers the last part of the parts list under its part kinds in `index` (the added-part or
/// the own part index); with `full` also its spawn summary. Every insertion only when its key is
/// absent; nothing for a source type above 2.
void RegisterLastPart(QuestGenerationState_t& state, QuestPartIndex_t& index, bool full);
/// Puts the boxes of the part's spawns into the placement grid for `ids` (category 1040 for
/// models and spawn kinds 16 and above, 1024 otherwise); nothing when `ids` adds no id to the
/// part's or the source's type is not 0, or when the state has no grid.
void ReservePartBoxes(QuestGenerationState_t& state, const QuestPartSource_t& source,
                      const PlanetTerrainQuestSpawnDesc_t& data, const std::set<uint64_t>& ids);
void RecordPartLink(QuestGenerationState_t& state, const QuestPartKey_t& key, uint64_t id, bool mark, bool keepEmpty,
                    const std::set<uint16_t>& branches);
void PropagatePartLinks(QuestGenerationState_t& state, const QuestPartKey_t& key, uint64_t startId);
void RecordLastPartLinks(QuestGenerationState_t& state, bool mark, bool keepEmpty, const std::set<uint16_t>& branches);
void LinkAllParts(QuestGenerationState_t& state);
/// The set's largest id + 1 (fallback + 1 for an empty set), added to the set.
uint64_t NextInstanceId(std::set<uint64_t>& ids, uint64_t fallback);
/// The id replacing `id` in `branch`, else `id`.
uint64_t ResolveReplacedId(const QuestGenerationState_t& state, uint64_t id, uint16_t branch);
/// The id that already uses the spawn point (walking the id graph from `startId`), else `startId`.
uint64_t FindSpawnPointUser(QuestGenerationState_t& state, const QuestSpawnPointKey_t& point, uint64_t startId);

/// Found flag and the two texts.
struct QuestElementTextResult_t {
    bool found = false;
    std::string text1, text2;
};
QuestElementTextResult_t GetElementTextsForId(const QuestGenerationState_t& state, uint64_t element,
                                              const std::array<uint8_t, 16>& questKey, uint64_t id);
QuestElementTextResult_t GetCommonElementTexts(const QuestGenerationState_t& state, uint64_t element,
                                               const std::array<uint8_t, 16>& questKey, const std::set<uint64_t>& ids);
void SetElementTexts(QuestGenerationState_t& state, uint64_t firstElement, uint64_t count,
                     const std::array<uint8_t, 16>& questKey, const std::string& text1, const std::string& text2,
                     uint64_t id);
void AssignElementTexts(QuestGenerationState_t& state, uint64_t firstElement, uint64_t count,
                        const std::array<uint8_t, 16>& questKey, const std::string& text1, const std::string& text2,
                        const std::set<uint64_t>& ids, const std::map<uint64_t, std::set<uint64_t>>& children);
