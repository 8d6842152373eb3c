#pragma once
// The spawn points of a placed quest structure: the candidates its elements offer for a quest
// part's spawn request, the weighted draw that places NPCs or models on them, and the final
// checks of structure placement that run that draw once on copies (the caller repeats it for
// real when the structure stands). Works on the attempt's generation state.
#include <array>
#include <cstdint>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/Vector.h"
#include "game/quests/QuestDistance.h"
#include "game/quests/QuestSpawnRequest.h"

struct QuestGenerationState_t;
struct TerrainObjectGenerateInfo;
class PlacementGrid_t;

/// One usable spawn point: the weight first (the weighted draw reads it), then the payload.
struct SpawnCandidate_t {
    double weight = 0;
    uint16_t x = 0, y = 0, z = 0;         ///< relative to the area origin (y as stored)
    uint16_t sizeX = 0, sizeY = 0, sizeZ = 0;
    uint8_t orientation = 0;
    uint64_t entityId = 0;
    std::vector<uint64_t> values;         ///< the group's further values
    std::pair<uint64_t, uint64_t> bigChunkKey{0, 0};
    uint64_t firstElement = 0;
    uint8_t zero = 0;
    uint64_t questItemId = 0;             ///< objective types 6 and 8: the quest item (count 1), else 0
    friend bool operator==(const SpawnCandidate_t&, const SpawnCandidate_t&) = default;
};

struct SpawnCandidateList_t {
    std::vector<SpawnCandidate_t> candidates;
    uint64_t needed = 0, maximum = 0;
};

/// The outcome of a draw: the weight and the candidates placed.
struct QuestSpawnDraw_t {
    double placedWeight = 0;
    std::vector<SpawnCandidate_t> placed;
    bool succeeded = false;
};

/// Draws candidates of `list` by weight onto `grid` (category 8 for models, 1040 for NPCs; NPC
/// boxes ignore the entries of `idsB` and are recorded under `idsA`) until the placed weight
/// reaches the maximum. Once it first reaches the needed count the remaining weights are
/// mirrored (largest + smallest - w). Succeeds when something was placed and the weight reached
/// the needed count; fails at once with fewer candidates than needed. Consumes `list`.
QuestSpawnDraw_t DrawQuestSpawns(SpawnCandidateList_t list, PlacementGrid_t& grid, std::mt19937_64& engine, bool model,
                                 VECTOR2<int64_t> areaOrigin, const std::set<uint64_t>& idsA,
                                 const std::set<uint64_t>& idsB);

/// The part a structure's spawns are for, and what the check needs of it.
struct QuestStructureSpawnPart_t {
    uint8_t kind = 2;   ///< End 1, Objective 2, Entity 4
    uint16_t index = 0;
    std::vector<QuestDistanceRequirement_t> requirements;
    uint32_t objectiveType = 0; ///< 6 and 8 give each candidate the quest item
    uint64_t itemId = 0;
};

/// The final check of a quest structure's placement: collects the candidates into `candidates`,
/// tests the structure's bounding box against the part's distance requirements, and runs the draw
/// on copies of the grid and of `random` (the engine the caller's real draw uses). The real grid,
/// engine and the collected list stay as they are. Failures are logged for quests with Debug (DEBUG, error log).
class QuestStructureSpawnCheck_t {
public:
    QuestStructureSpawnCheck_t(QuestGenerationState_t& state, VECTOR2<int64_t> areaOrigin, const QuestSpawnRequest_t& request,
                               bool model, bool secondNames, QuestStructureSpawnPart_t part, SpawnCandidateList_t& candidates,
                               PlacementGrid_t& grid, const std::mt19937_64& random, std::set<uint64_t> idsA,
                               std::set<uint64_t> idsB, std::function<bool()> continuation = {})
        : state_(state), areaOrigin_(areaOrigin), request_(request), model_(model), secondNames_(secondNames),
          part_(std::move(part)), candidates_(candidates), grid_(grid), random_(random), idsA_(std::move(idsA)),
          idsB_(std::move(idsB)), continuation_(std::move(continuation)) {}

    bool operator()(const std::vector<TerrainObjectGenerateInfo>& elements, uint64_t firstIndex);

private:
    void LogFailure(const char* reason) const;

    QuestGenerationState_t& state_;
    VECTOR2<int64_t> areaOrigin_;
    const QuestSpawnRequest_t& request_;
    bool model_, secondNames_;
    QuestStructureSpawnPart_t part_;
    SpawnCandidateList_t& candidates_;
    PlacementGrid_t& grid_;
    const std::mt19937_64& random_;
    std::set<uint64_t> idsA_, idsB_;
    std::function<bool()> continuation_;
};

/// The ending's check (kind End).
QuestStructureSpawnCheck_t TestEndingSpawns(QuestGenerationState_t& state, VECTOR2<int64_t> areaOrigin,
                                            const QuestSpawnRequest_t& request, bool model, bool secondNames,
                                            uint16_t endIndex, std::vector<QuestDistanceRequirement_t> requirements,
                                            SpawnCandidateList_t& candidates, PlacementGrid_t& grid,
                                            const std::mt19937_64& random);
/// The objective's check (kind Objective, or Entity when handled as one); its answer on success
/// is the continuation's.
QuestStructureSpawnCheck_t TestObjectiveStructureSpawns(QuestGenerationState_t& state, VECTOR2<int64_t> areaOrigin,
                                                        const QuestSpawnRequest_t& request, bool model,
                                                        bool secondNames, QuestStructureSpawnPart_t part,
                                                        SpawnCandidateList_t& candidates, PlacementGrid_t& grid,
                                                        const std::mt19937_64& random, std::set<uint64_t> idsA,
                                                        std::set<uint64_t> idsB,
                                                        std::function<bool()> continuation);
