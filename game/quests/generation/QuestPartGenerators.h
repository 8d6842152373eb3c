#pragma once
// The generators of single quest parts that the objective and ending stages hand to the
// placement search, with what they share of the attempt: structures for the terrain-object
// objectives and endings, scenario structures, NPC endings at copies of a hub's NPCs, the
// entities of hub spawn candidates and the hub lookups. Each works on the attempt's copies on
// the attempt's thread (the placement search runs them sequentially).
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "game/quests/generation/QuestGenerationDriver.h"
#include "game/quests/generation/QuestPlacementSearch.h"
#include "game/quests/generation/StructureSpawns.h"

class QuestObjectiveGenerateTerrainObject;
class TerrainObject;

/// What an objective's stages share: its id sets, entity flag base and area factor.
struct QuestObjectiveStageContext_t {
    QuestGenerationAttempt_t& attempt;
    const QuestObjective& objective;
    std::set<uint64_t> idsA, idsB;
    uint64_t entityFlags = 4;
    double areaFactor = 1.5;
};

enum class EHubObjectiveResult { Generated, NoCandidates, Failed };
/// The objective at the spawn points of hub `hub` of the state, for the hub's description
/// `name`: NoCandidates when the objective picks none there.
EHubObjectiveResult GenerateObjectiveInHub(QuestObjectiveStageContext_t& stage, size_t hub, const std::string& name);
/// Reuse of an earlier part for a main NPC objective; true finishes the objective.
bool ReuseEarlierPart(QuestObjectiveStageContext_t& stage);
/// The NPC and model objectives in the open world; false when no area takes them.
bool GenerateObjectiveInOpenWorld(QuestObjectiveStageContext_t& stage);
/// The scenario objective (type 19) with its structures and spawn points.
bool GenerateScenarioObjective(QuestObjectiveStageContext_t& stage);

/// The cells a quest area covers (units), from its first cell.
VECTOR2<int64_t> AreaRectOrigin(const QuestAreaGrid_t& area);
VECTOR2<int64_t> AreaRectExtent(const QuestAreaGrid_t& area);

/// The generator of a terrain-object objective for one cell: a structure of one of the
/// objective's spawn requests for the cell's area, its spawns drawn and recorded with the
/// objective's part, structure and texts.
class QuestStructureObjective_t {
public:
    using Requests_t = std::function<std::vector<QuestSpawnRequest_t>(uint64_t areaId)>;
    QuestStructureObjective_t(QuestObjectiveStageContext_t& stage, const QuestObjectiveGenerateTerrainObject& objective);
    QuestStructureObjective_t(QuestObjectiveStageContext_t& stage, Requests_t requests, bool model, uint32_t type,
                              uint64_t itemId, uint16_t marker);
    bool operator()(uint64_t seed, uint32_t cell, bool& stop, QuestPlacementClaim_t claim, QuestAreaGrid_t& area);

private:
    QuestObjectiveStageContext_t& stage_;
    Requests_t requests_;
    bool model_;
    uint32_t type_;
    uint64_t itemId_;
    uint16_t marker_;
};

/// A terrain-object objective at the spawn points of a structure an earlier quest of the attempt
/// placed (`generatedStructures`), which one of the objective's references names: the first
/// such structure whose spawn points take the objective's needed spawns gives its part.
/// NoCandidates when no reference names a placed structure (the open world follows); Failed,
/// logged, when structures were named but none could take the objective. Changes the attempt's
/// copies only on success.
EHubObjectiveResult GenerateObjectiveInEarlierStructure(QuestObjectiveStageContext_t& stage,
                                                        const QuestObjectiveGenerateTerrainObject& objective);

/// The scenario structure generator: the structure `terrainObjectId` on the cell, its elements'
/// texts and the structure under the objective.
struct QuestScenarioStructure_t {
    QuestObjectiveStageContext_t& stage;
    uint64_t terrainObjectId = 0;
    std::pair<std::string, std::string> first, second;
    uint16_t category = 0;
    bool generated = false;
    bool operator()(uint64_t seed, uint32_t cell, bool& stop, QuestPlacementClaim_t claim, QuestAreaGrid_t& area);
};
/// GenerateObjectiveStructure: the scenario structure generator as the search calls it.
bool GenerateObjectiveStructure(QuestScenarioStructure_t& structure, uint64_t seed, uint32_t cell, bool& stop,
                                QuestPlacementClaim_t claim, QuestAreaGrid_t& area);

/// What an ending's stage shares.
struct QuestEndingStageContext_t {
    QuestGenerationAttempt_t& attempt;
    const QuestEnd& end;
    uint16_t index = 0;
    std::set<uint64_t> ids, idsB;
};

/// An NPC ending (type 5): at a copy of a hub NPC, in the hub or on a free, flat cell.
bool GenerateNpcEnding(QuestEndingStageContext_t& stage);
/// A structure ending (type 6).
bool GenerateStructureEnding(QuestEndingStageContext_t& stage);

/// One NPC of a hub an ending may copy.
struct QuestNpcCopyRecord_t {
    uint64_t speciesId = 0;
    std::array<uint64_t, 2> values{};
    std::array<uint64_t, 2> variation{}, mask{};
    uint64_t extra = 0;
};
/// The copy PickNpcCopy chose (all zero when the area has none).
struct QuestNpcCopyChoice_t {
    std::array<uint64_t, 2> mask{}, variation{};
    std::array<uint64_t, 3> values{};
    uint64_t flags = 0;
    uint64_t speciesId = 0;
    size_t index = 0;
};
/// A uniform choice on the engine among the copies of `areaId` (the record stays).
QuestNpcCopyChoice_t PickNpcCopy(const std::map<uint64_t, std::vector<QuestNpcCopyRecord_t>>& copies, uint64_t areaId,
                                 std::mt19937_64& engine);

/// The ending NPC on one cell: a free, level spot of the copy's model size.
class QuestNpcEndingPlacement_t {
public:
    QuestNpcEndingPlacement_t(QuestEndingStageContext_t& stage, std::map<uint64_t, std::vector<QuestNpcCopyRecord_t>> copies)
        : stage_(stage), copies_(std::move(copies)) {}
    /// PlaceQuestNpcInArea.
    bool operator()(uint64_t seed, uint32_t cell, bool& stop, QuestPlacementClaim_t claim, QuestAreaGrid_t& area);

    GeneratedQuest::QuestObjective_t entity;
    PlanetTerrainQuestSpawnDesc_t data;

private:
    QuestEndingStageContext_t& stage_;
    std::map<uint64_t, std::vector<QuestNpcCopyRecord_t>> copies_;
};

/// CollectHubStructures: the visitor a hub's objects are walked with; files the spawn points of
/// each object's terrain object, then its placed elements (model spots, a field's plants) and its
/// locations, those
/// standing inside the planet's levels with a box, under their spawn names. `ground` is the
/// quest area's height map, which the elements that stand on the ground need (none: they are
/// not filed).
class QuestHubStructureCollector_t {
public:
    using Find_t = std::function<const TerrainObject*(uint64_t)>;
    /// `bigChunk`: the key of the hub the objects belong to, which each point keeps to locate
    /// its object.
    QuestHubStructureCollector_t(Find_t find, QuestHubSpawnPoints_t& points, const HeightMap* ground = nullptr,
                                 VECTOR2<int64_t> bigChunk = {-1, -1})
        : find_(std::move(find)), points_(points), ground_(ground), bigChunk_(bigChunk) {}
    void operator()(const TerrainObjectGenerateInfo& object, uint64_t index, uint8_t list);

private:
    Find_t find_;
    QuestHubSpawnPoints_t& points_;
    const HeightMap* ground_;
    VECTOR2<int64_t> bigChunk_;
};

/// Entity parts under construction from hub spawn candidates, by (entity id, list flag).
struct QuestHubEntityPart_t {
    VECTOR3<int64_t> high{INT64_MIN, INT64_MIN, INT64_MIN};
    VECTOR3<int64_t> low{INT64_MAX, INT64_MAX, INT64_MAX};
    PlanetTerrainQuestSpawnDesc_t data;
};
using QuestHubEntityParts_t = std::map<std::pair<uint16_t, uint8_t>, QuestHubEntityPart_t>;
/// A spawn candidate a hub offers.
struct QuestHubEntityCandidate_t {
    uint16_t x = 0, y = 0, z = 0, sizeX = 0, sizeY = 0, sizeZ = 0;
    uint8_t kind = 0;
    std::array<uint64_t, 4> locating{};
    std::pair<uint64_t, uint64_t> hubKey{~uint64_t(0), 0};
    uint64_t faction = 0, aiId = 0, itemId = 0, flags = 0;
    std::array<uint8_t, 16> variation{}, variationMask{};
    uint8_t levelOffset = 0;
};
/// The origin hub spawn candidates are placed relative to: the first quest area's, else the grid's.
VECTOR2<int64_t> QuestAreaOriginOf(const QuestGenerationState_t& state);
/// Files `candidate` as a spawn of the entity part (id, list flag) when its tests pass.
void PlaceSpawnGroupEntity(QuestObjectiveStageContext_t& stage, QuestHubEntityParts_t& parts,
                           const QuestHubEntityCandidate_t& candidate, bool models, uint16_t id, uint8_t list);
