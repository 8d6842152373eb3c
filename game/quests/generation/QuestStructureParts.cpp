// Structures of quest parts: the terrain-object objectives, the structure endings and the
// scenario structures, each placed on one cell of a quest area with PlaceQuestStructure, the
// spawns the structures' spawn points take, and the terrain-object objectives that stand in a
// structure an earlier quest placed.
#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "core/RandomChoice.h"
#include "game/quests/Quest.h"
#include "game/quests/ItemObjectives.h"
#include "game/quests/ModelObjectives.h"
#include "game/quests/NpcObjectives.h"
#include "game/quests/QuestEnds.h"
#include "game/quests/QuestObjective.h"
#include "game/quests/generation/GeneratedPartRegistry.h"
#include "game/quests/generation/QuestPlacementChecks.h"
#include "game/quests/generation/QuestEntityLookup.h"
#include "game/quests/generation/QuestPartGenerators.h"
#include "game/quests/generation/QuestStructurePlacement.h"
#include "terrain/TerrainGeometry.h"
#include "terrain/TerrainHandle.h"
#include "terrain/planet/HeightMaps.h"
#include "terrain/planet/PlacementGrid.h"

// Puts quest structures on cells of a quest area and fills them with spawns. On the objective and
// ending paths a trial check first gathers spawn candidates while PlaceQuestStructure tries the
// building; after the building stands, DrawStructureSpawns picks the real spawns and takes their
// boxes in the shared placement grid. The part, its level marks, its texts and its structure
// record are then written into the generation state, in that order. Scenario structures stop at
// the texts and the record, and objectives that reuse a standing structure draw on a copy of the
// grid and commit it on success.
VECTOR2<int64_t> AreaRectOrigin(const QuestAreaGrid_t& area) {
    // The index is widened to 64 bits before the multiplication, so large areas do not overflow.
    // With origin.x 1000, firstX 2 and cells 32 wide the rectangle starts at 1064. The second
    // component of these vectors carries z.
    return {area.origin.x + int64_t(area.firstX) * area.cellSize, area.origin.y + int64_t(area.firstZ) * area.cellSize};
}

VECTOR2<int64_t> AreaRectExtent(const QuestAreaGrid_t& area) {
    // Rows are counted along x and the cells within a row along z, which is why the row count
    // gives the first extent. Twelve cells with a row length of 4 make 3 rows, so with cells 32
    // wide the extent is 96 by 128. A row length of zero gives an empty extent instead of a
    // division by zero.
    const int64_t rows = area.rowLength == 0 ? 0 : int64_t(area.cells.size() / area.rowLength);
    return {rows * area.cellSize, int64_t(area.rowLength) * area.cellSize};
}

namespace {

/// The candidate origin of a structure on `cell`: the cell's corner on the area's ground.
VECTOR3<int64_t> CellOrigin(const QuestAreaGrid_t& area, uint16_t x, uint16_t z, const QuestAreaCell_t& cell) {
    // Cell indices count from the area's origin and not from its first cell, unlike the rectangle
    // in AreaRectOrigin. Cell 3 of an area at 1000 with cells 32 wide starts at 1096.
    const int64_t ox = area.origin.x + area.cellSize * x, oz = area.origin.y + area.cellSize * z;
    // Without a height map the lowest known level of the cell's record, firstLevel, stands in for
    // the ground height.
    const int64_t y = area.heights ? int64_t(area.heights->GetHeight(ox, oz)) : int64_t(cell.firstLevel);
    return {ox, y, oz};
}

/// The species or model item a spawn stands for; false when it or its model is missing.
bool ResolveSpawnContent(const QuestEntityLookup_t& lookup, bool model, uint64_t id, QuestSpawnDescription_t& description) {
    // The same id is looked up in one of two places, so the model flag must match the kind of
    // request the id came from. On failure the description is left untouched and the callers drop
    // the candidate.
    const QuestEntityModel_t found = model ? lookup.ModelItem(id) : lookup.Species(id);
    if (found.found != EQuestEntityFound::Found)
        return false;
    if (model) {
        description.itemId = id;
        description.kind = QuestSpawnDescription_t::kModelKind;
    } else {
        description.kind = QuestSpawnDescription_t::kNpcKind;
    }
    description.entityId = id;
    description.faction = id;
    return true;
}

/// The real draw of a placed structure: spawns that name a known species or model item and whose
/// box is free; each is recorded and its box taken. The placed weight decides success.
struct StructureDraw_t {
    std::vector<QuestSpawnRecord_t> spawns;
    // The corners start inverted so that the first spawn sets both through min and max. They mean
    // nothing while spawns is empty.
    VECTOR3<int64_t> low{INT64_MAX, INT64_MAX, INT64_MAX}, high{INT64_MIN, INT64_MIN, INT64_MIN};
    double weight = 0;
};

// Runs after the structure stands, on the candidates its trial check collected. It writes to the
// shared grid as it goes and takes nothing back, so a caller that finds the result too small has
// to give up the attempt. The list is taken by value because drawing uses it up.
StructureDraw_t DrawStructureSpawns(QuestGenerationState_t& state, const QuestEntityLookup_t& lookup,
                                    SpawnCandidateList_t list, bool model,
                                    VECTOR2<int64_t> areaOrigin, const std::set<uint64_t>& idsA,
                                    const std::set<uint64_t>& idsB) {
    StructureDraw_t draw;
    // An early return leaves the weight at zero and the spawn list empty, which callers read as
    // too few spawn points.
    if (list.candidates.size() < list.needed || list.candidates.empty())
        return draw;
    PlacementGrid_t& grid = *state.grid;
    // The range is taken over the full list before drawing. Every remaining weight lies between
    // low and high, so mirroring it as high + low - weight stays inside that range and cannot turn
    // negative when the weights are not.
    double low = std::numeric_limits<double>::infinity(), high = 0;
    for (const SpawnCandidate_t& k : list.candidates) {
        low = std::min(low, k.weight);
        high = std::max(high, k.weight);
    }
    bool mirrored = false;
    double total = 0;
    // Progress is measured in summed weight, not in number of spawns. With needed 2, maximum 4 and
    // weights 2, 1, 1, drawing the 2 first reaches needed; the two light ones are then mirrored to
    // 2 each, and one more brings the sum to 4 and ends the draw after two spawns.
    while (!list.candidates.empty() && draw.weight < double(list.maximum)) {
        // The loop counts on the draw removing its pick from the list, since a rejected candidate
        // just continues and must not come up again.
        SpawnCandidate_t k = GetRandomElementFromVectorWeighted(list.candidates, state.engine, total);
        QuestSpawnDescription_t description;
        if (!ResolveSpawnContent(lookup, model, k.entityId, description))
            continue;
        // Candidates store x and z relative to the area's origin but y as an absolute height, so
        // the offset is added to two of the three axes.
        const VECTOR3<int64_t> position{areaOrigin.x + k.x, k.y, areaOrigin.y + k.z}, size{k.sizeX, k.sizeY, k.sizeZ};
        // The test uses the same layer value as the later Add, so spawns placed earlier in this
        // draw are part of what the box is tested against. Models test without tags and NPCs
        // against idsB.
        if (grid.Intersects(position, size, model ? 8 : 1040, model ? PlacementGrid_t::Tags_t{} : idsB))
            continue;
        description.flags = model ? 0 : 0x20;
        description.extraByte = k.orientation;
        if (k.questItemId != 0)
            description.loot.push_back({k.questItemId, 1.0});
        QuestSpawnRecord_t& record = draw.spawns.emplace_back();
        record.description = std::move(description);
        record.size = {uint32_t(k.sizeX), uint32_t(k.sizeY), uint32_t(k.sizeZ)};
        record.position = position;
        grid.Add(position, size, model ? 8 : 1040, model ? PlacementGrid_t::Tags_t{~uint64_t(0)} : idsA);
        draw.low = {std::min(draw.low.x, position.x), std::min(draw.low.y, position.y), std::min(draw.low.z, position.z)};
        // The high corner is inclusive: a box at x 10 with size 4 reaches 13. SetPartBox adds the
        // 1 back when it turns the corners into extents.
        draw.high = {std::max(draw.high.x, position.x + size.x - 1), std::max(draw.high.y, position.y + size.y - 1),
                     std::max(draw.high.z, position.z + size.z - 1)};
        draw.weight += k.weight;
        if (!mirrored && !(draw.weight < double(list.needed))) {
            // The light candidates are favoured for the rest of the draw.
            mirrored = true;
            // Weights 1, 2 and 5 become 5, 4 and 1. This happens once, when needed is first met,
            // so that the minimum is reached with the heavy candidates and the remainder is filled
            // with light ones.
            for (SpawnCandidate_t& rest : list.candidates)
                rest.weight = high + low - rest.weight;
            // The total is carried from draw to draw, so it must be reset after the weights change
            // or later draws would work with the old sum.
            total = 0;
        }
    }
    return draw;
}

/// The part box of the placed spawns into the entity record (smallest corner and extents).
void SetPartBox(GeneratedQuest::QuestObjective_t& entity, const StructureDraw_t& draw) {
    // With no spawns the corners still hold their starting extremes and the subtraction below
    // would overflow, so the record keeps its own box.
    if (draw.spawns.empty())
        return;
    entity.position = draw.low;
    entity.size = {uint32_t(draw.high.x - draw.low.x + 1), uint32_t(draw.high.y - draw.low.y + 1),
                   uint32_t(draw.high.z - draw.low.z + 1)};
}

/// The texts of a structure's elements: the first pair with the quest's own value unless all
/// names are empty, then the second pair with each index's value when the pairs differ.
void AssignStructureTexts(QuestGenerationAttempt_t& attempt, const QuestStructureResult_t& result,
                          const std::pair<std::string, std::string>& first,
                          const std::pair<std::string, std::string>& second, uint16_t index) {
    QuestGenerationState_t& state = attempt.state;
    const uint64_t count = result.elements.size();
    // The key holds the quest id in its first eight bytes, lowest byte first, and zeros in the
    // rest. Quest id 0x0102 gives 2 and then 1.
    std::array<uint8_t, 16> key{};
    for (int b = 0; b < 8; ++b)
        key[size_t(b)] = uint8_t(state.questId >> (8 * b));
    const bool allEmpty = first.first.empty() && first.second.empty() && second.first.empty() && second.second.empty();
    if (!allEmpty)
        SetElementTexts(state, result.firstIndex, count, key, first.first, first.second, state.generatedId);
    // Both calls cover the same element range, so the order matters: the second pair goes on after
    // the first. Equal pairs need one call, and when all names are empty the pairs are equal and
    // neither call is made.
    if (first != second) {
        const uint64_t value = attempt.quest->FindObjectiveValue(state.generatedId, attempt.branchIds, 0, index);
        SetElementTexts(state, result.firstIndex, count, key, second.first, second.second, value);
    }
}

/// Level ranges of the covered cells are marked for the part's ids and widened to its levels.
void MarkCoveredLevels(QuestAreaGrid_t& area, const QuestStructureCells_t& cells, uint16_t marker,
                       const std::set<uint64_t>& ids) {
    for (const auto& [key, range] : cells) {
        // A range whose lowest lies above its highest was never filled for that cell, so there are
        // no levels to mark.
        if (range.lowest > range.highest)
            continue;
        QuestAreaCell_t* cell = RegisterTouchedCell(area, key);
        if (!cell)
            continue;
        for (LevelRange_t* level : cell->levels.GetOrAdd(range.lowest, range.highest)) {
            // An id with all bits set stands for everyone and marks the level itself; other ids
            // get their own entry, so one quest's mark does not speak for another.
            for (const uint64_t id : ids) {
                if (id == ~uint64_t(0))
                    level->flags |= marker;
                else
                    level->keys[id] |= marker;
            }
            // GetOrAdd can hand back ranges that existed before and cover only part of the
            // structure. Widening them makes later checks see its full height.
            level->min = std::min(level->min, range.lowest);
            level->max = std::max(level->max, range.highest);
        }
    }
}

// The ids are needed as groups because the candidate search works through groups. A request that
// already has groups keeps them and its group numbers are not added.
std::vector<QuestSpawnRequest_t> RequestsOf(const QuestObjectiveGenerateTerrainObject& objective, uint64_t area) {
    std::vector<QuestSpawnRequest_t> out = objective.GetSpawnRequests(area);
    // Groups named only by number place their number's entity at any of the request's spawn points.
    for (QuestSpawnRequest_t& request : out)
        if (request.groups.empty())
            for (const uint64_t group : request.spawnGroupIds)
                request.groups.push_back({1.0, {}, group, false, {}, 1.0, {}});
    return out;
}

// Zero means the objective has no item to drop. The result travels through itemId_ into the part
// that the spawn check receives.
uint64_t ObjectiveItem(const QuestObjective& objective) {
    if (const auto* drop = dynamic_cast<const QuestObjectiveCollectItemDropTerrainObject*>(&objective))
        return drop->itemId;
    return 0;
}

/// The "terrainObjectFromQuest" references of a terrain-object objective (none for other kinds).
const std::vector<QuestTerrainObjectReference_t>* StructureReferencesOf(const QuestObjective& objective) {
    // The pointer refers to a member of the objective itself, so it is valid as long as the
    // objective is. A null result and an empty list are treated alike by
    // GenerateObjectiveInEarlierStructure.
    if (const auto* o = dynamic_cast<const QuestObjectiveCollectItemDropTerrainObject*>(&objective))
        return &o->terrainObjectReferences;
    if (const auto* o = dynamic_cast<const QuestObjectiveKillNpcsTerrainObject*>(&objective))
        return &o->terrainObjectReferences;
    if (const auto* o = dynamic_cast<const QuestObjectiveInteractNpcsTerrainObject*>(&objective))
        return &o->terrainObjectReferences;
    if (const auto* o = dynamic_cast<const QuestObjectiveTalkToNpcsTerrainObject*>(&objective))
        return &o->terrainObjectReferences;
    if (const auto* o = dynamic_cast<const QuestObjectiveItemModelTerrainObjectBase*>(&objective))
        return &o->terrainObjectReferences;
    return nullptr;
}

/// One spawn point of an earlier quest's structure with the entity a group of the request
/// places there; the weight first, for the weighted draw.
struct EarlierStructureCandidate_t {
    double weight = 1.0;
    VECTOR3<int64_t> position{0, 0, 0}; ///< next to the quest area (across the seam)
    VECTOR3<int64_t> size{0, 0, 0};
    uint64_t entityId = 0;
    std::vector<uint64_t> values; ///< AI id, flag word, faction, level offset, variation value and mask
};

/// The spawn definitions a structure offers the request's groups by name: NPC spawn points, or
/// for the model kinds the structure's placed model spots.
std::vector<EarlierStructureCandidate_t> EarlierStructureCandidates(const QuestGenerationState_t& state,
                                                                    const QuestPlacedStructure_t& structure,
                                                                    const TerrainObject& kind,
                                                                    const QuestTerrainObjectReference_t& reference,
                                                                    const QuestSpawnRequest_t& request, bool model,
                                                                    VECTOR2<int64_t> areaOrigin) {
    const std::vector<TerrainObject::SpawnDefinition_t> found =
        model ? kind.FindPlacedElementsB(structure.record, nullptr, reference.terrainModifier, reference.npcModifier, true)
              : kind.FindSpawnDefinitions(structure.record, reference.terrainModifier, reference.npcModifier, true);
    // The map holds pointers into found, which must stay alive and unchanged until the candidates
    // are built.
    std::map<std::string, std::vector<const TerrainObject::SpawnDefinition_t*>> byName;
    // Points without volume, or reaching outside the height range from 0 to 4096, are dropped. A
    // point at y 4090 with height 6 ends exactly at 4096 and is kept; with height 7 it is not.
    for (const TerrainObject::SpawnDefinition_t& s : found)
        if (s.size.x > 0 && s.size.y > 0 && s.size.z > 0 && s.position.y >= 0 && s.position.y + s.size.y <= 4096)
            byName[s.spawnName].push_back(&s);
    std::vector<EarlierStructureCandidate_t> out;
    // A spawn point named by several groups becomes several candidates, one for each match, each
    // with that group's weight and entity. A request whose groups carry no names gets none here.
    for (const QuestSpawnGroup_t& group : request.groups)
        for (const std::string& name : group.names) {
            const auto it = byName.find(name);
            if (it == byName.end())
                continue;
            for (const TerrainObject::SpawnDefinition_t* s : it->second) {
                // The offset from the area is measured around the world's seam and added back to
                // the area's origin, so positions may run past the edge but stay comparable with
                // the area. On a world 1000 cells round, with the area at 990 and a point at 5,
                // the offset is 15 and the position 1005.
                const VECTOR2<int64_t> d =
                    state.terrain
                        ? TerrainGeometry::CellDifference2D(*state.terrain, areaOrigin, {s->position.x, s->position.z})
                        : VECTOR2<int64_t>{s->position.x - areaOrigin.x, s->position.z - areaOrigin.y};
                EarlierStructureCandidate_t& k = out.emplace_back();
                k.weight = group.weight;
                k.position = {areaOrigin.x + d.x, s->position.y, areaOrigin.y + d.y};
                k.size = s->size;
                // The structure's own item id wins if the group asks for it and the point has one;
                // otherwise the group's default entity is placed.
                k.entityId = group.useDefinitionId && s->itemId != 0 ? s->itemId : group.defaultId;
                k.values = group.values;
            }
        }
    return out;
}

// Group values are optional and may be cut short, so a position past the end reads as zero. The
// order is the AI id, the flag word, the faction, the level offset, two variation values and two
// masks.
uint64_t ValueOf(const std::vector<uint64_t>& values, size_t i) { return i < values.size() ? values[i] : 0; }

} // namespace

// The request function captures the objective by reference, so the objective must outlive this
// generator. Types 8 and 16 place model items; the others place NPCs.
QuestStructureObjective_t::QuestStructureObjective_t(QuestObjectiveStageContext_t& stage,
                                                     const QuestObjectiveGenerateTerrainObject& objective)
    : QuestStructureObjective_t(stage, [&objective](uint64_t area) { return RequestsOf(objective, area); },
                                objective.GetType() == 8 || objective.GetType() == 16, objective.GetType(),
                                ObjectiveItem(objective), objective.GetTargetMarker()) {}

QuestStructureObjective_t::QuestStructureObjective_t(QuestObjectiveStageContext_t& stage, Requests_t requests, bool model,
                                                     uint32_t type, uint64_t itemId, uint16_t marker)
    : stage_(stage), requests_(std::move(requests)), model_(model), type_(type), itemId_(itemId), marker_(marker) {}

// Tries the area's requests on one cell in random order until one stands. A request that does not
// fit makes way for the next, but once a structure stands with the claim held, too few spawns end
// the attempt with false.
bool QuestStructureObjective_t::operator()(uint64_t, uint32_t cell, bool&, QuestPlacementClaim_t claim,
                                           QuestAreaGrid_t& area) {
    QuestGenerationAttempt_t& attempt = stage_.attempt;
    QuestGenerationState_t& state = attempt.state;
    // The cell number packs x into the low 16 bits and z into the high 16, so 0x00030005 is x 5
    // and z 3.
    const uint16_t cx = uint16_t(cell & 0xFFFF), cz = uint16_t(cell >> 16);
    const QuestAreaCell_t* here = area.Cell(cx, cz);
    if (!here || !state.grid)
        return false;
    const uint64_t areaId = here->areaId;
    const uint16_t index = uint16_t(stage_.objective.index);
    const bool secondary = (stage_.objective.flags & ObjectiveEntity) != 0;
    std::vector<QuestSpawnRequest_t> requests = requests_(areaId);
    const std::array<bool, 9>& touched = state.structureBigChunks;
    while (!requests.empty()) {
        // The distribution includes both ends, hence the size minus one, and the loop condition
        // keeps that from wrapping below zero.
        std::uniform_int_distribution<size_t> pick(0, requests.size() - 1);
        const size_t i = pick(state.engine);
        const QuestSpawnRequest_t request = std::move(requests[i]);
        // The last request fills the gap and the tail is dropped, so no request is tried twice.
        // When the pick was the last one, the slot is moved onto itself and then removed.
        requests[i] = std::move(requests.back());
        requests.pop_back();
        const auto object = state.terrainObjects.find(request.terrainObjectId);
        if (object == state.terrainObjects.end() || !object->second)
            continue;
        // The cell check collects the cells the structure covers, so it and the candidate list are
        // built anew for each request; leftovers from a failed one would mark wrong levels or
        // offer wrong spawn points.
        QuestStructureCellCheck_t cells(state, area, areaId, marker_, stage_.idsA, stage_.idsB);
        SpawnCandidateList_t candidates;
        QuestStructureSpawnPart_t part;
        part.kind = uint8_t(secondary ? EQuestPartKind::Entity : EQuestPartKind::Objective);
        part.index = index;
        part.requirements.assign(stage_.objective.distances.begin(), stage_.objective.distances.end());
        part.objectiveType = type_;
        part.itemId = itemId_;
        // The claim is handed into the spawn check instead of being taken here, so it is settled
        // while the structure can still be refused. Distance rules and the objective's item reach
        // that check through part.
        QuestStructureSpawnCheck_t final =
            TestObjectiveStructureSpawns(state, area.origin, request, model_, false, part, candidates, *state.grid,
                                         state.engine, stage_.idsA, stage_.idsB, [&] { return claim(); });
        QuestStructureResult_t result;
        // Both checks are read again after this call: cells for the covered levels and candidates
        // for the real draw. A placement that covered no cell of the area is passed over like a
        // failed one.
        if (!PlaceQuestStructure(state, AreaRectOrigin(area), AreaRectExtent(area), *object->second,
                                 CellOrigin(area, cx, cz, *here), area, touched, state.engine, *state.grid, result,
                                 QuestElementCheck_t(cells), QuestFinalCheck_t(final)) ||
            cells.covered.IsEmpty())
            continue;
        // The structure stands and this generator holds the claim: the real draw.
        GeneratedQuest::QuestObjective_t entity;
        SetEntityFlags(entity, stage_.entityFlags | 0x10000);
        entity.objective = index;
        // The part records the first group's default entity, whichever group the draw below picks
        // from.
        if (!request.groups.empty())
            entity.value = request.groups.front().defaultId;
        if (result.bounds && result.bounds->valid) {
            // The placement may have crossed the world's seam, so the bounds are wrapped back
            // before they are stored as unsigned ids.
            const VECTOR3<int64_t> wrapped =
                TerrainGeometry::WrapCell(*state.terrain, {result.bounds->x, result.bounds->y, result.bounds->z});
            SetEntityExtraIds(entity, uint64_t(wrapped.x), uint64_t(wrapped.y), uint64_t(wrapped.z));
        }
        PlanetTerrainQuestSpawnDesc_t data = NewQuestSpawnDesc(stage_.idsA, state.serialCounter);
        data.isObjective = !secondary;
        data.isEntity = secondary;
        data.sourceType = model_ ? 2 : 0;
        data.unnamed = model_ ? 1 : 0;
        const StructureDraw_t draw = DrawStructureSpawns(state, EntityLookupOf(attempt), candidates, model_, area.origin, stage_.idsA, stage_.idsB);
        // The real draw can fall short of the trial because it also drops unknown entities and
        // boxes that are taken.
        if (draw.spawns.empty() || draw.weight < double(request.needed)) {
            LogGenerationFailure(state, "Cannot generate structure for quest objective " + std::to_string(index) +
                                            ": Too few spawnpoints.");
            return false;
        }
        if (draw.spawns.size() == 1)
            SetEntityFlags(entity, entity.flags | 0x1000);
        SetPartBox(entity, draw);
        data.spawns = draw.spawns;
        // The counts follow what was placed and not what was asked for: a request for 2 to 4 that
        // got three spawns becomes exactly 3.
        data.needed = data.maximum = draw.spawns.size();
        // The covered levels are marked with the objective's alternative marker, while the check
        // before placement used marker_.
        MarkCoveredLevels(area, cells.cells, uint16_t(stage_.objective.GetTargetMarkerAlt()), stage_.idsA);
        // The calls that follow act on the last part added, so no other part may be added between
        // this line and RecordLastPartLinks.
        AddGeneratedPart(state, entity, data);
        RegisterLastPart(state, state.ownPartIndex, true);
        AssignStructureTexts(attempt, result, request.namesA, request.namesB, index);
        attempt.structures[state.questId][{index, secondary ? QuestStructureEntity : QuestStructureObjective}].push_back(
            {areaId, request.terrainObjectId, result.firstIndex, result.elements, 1});
        RecordLastPartLinks(state, (stage_.objective.flags & ObjectiveExistsInPastPhases) != 0,
                            (stage_.objective.flags & ObjectiveExistsInFuturePhases) != 0,
                            stage_.objective.decisionBranches);
        return true;
    }
    return false;
}

// Works through the references and their structures in order and uses the first one that can hold
// enough spawns. NoCandidates means there was no matching structure, and Failed means one matched
// but none could be used, so the caller can tell the two apart.
EHubObjectiveResult GenerateObjectiveInEarlierStructure(QuestObjectiveStageContext_t& stage,
                                                        const QuestObjectiveGenerateTerrainObject& objective) {
    QuestGenerationAttempt_t& attempt = stage.attempt;
    QuestGenerationState_t& state = attempt.state;
    const std::vector<QuestTerrainObjectReference_t>* references = StructureReferencesOf(objective);
    if (!references || references->empty() || !state.grid || state.areas.empty() || !state.areas.front())
        return EHubObjectiveResult::NoCandidates;
    const uint32_t type = objective.GetType();
    const bool model = type == QUESTOBJECTIVE_COLLECT_ITEM_MODEL_TERRAIN_OBJECT ||
                       type == QUESTOBJECTIVE_INTERACT_MODEL_TERRAIN_OBJECT;
    const uint16_t n = uint16_t(objective.index);
    const bool secondary = (objective.flags & ObjectiveEntity) != 0;
    const uint8_t kind = uint8_t(secondary ? EQuestPartKind::Entity : EQuestPartKind::Objective);
    uint64_t lootItem = 0;
    if (const auto* drop = dynamic_cast<const QuestObjectiveCollectItemDropTerrainObject*>(&objective))
        lootItem = drop->itemId;
    else if (const auto* collect = dynamic_cast<const QuestObjectiveItemModelTerrainObjectBase*>(&objective);
             collect && type == QUESTOBJECTIVE_COLLECT_ITEM_MODEL_TERRAIN_OBJECT)
        lootItem = collect->itemId;
    const QuestEntityLookup_t& lookup = EntityLookupOf(attempt);
    const VECTOR2<int64_t> areaOrigin = state.areas.front()->origin;
    bool found = false;
    for (const QuestTerrainObjectReference_t& reference : *references) {
        // A reference with all bits set means the current quest, so structures filed under its own
        // id can be reused too.
        const uint64_t questId = reference.questId == ~uint64_t(0) ? state.questId : reference.questId;
        const auto placed = attempt.generatedStructures.find(questId);
        if (placed == attempt.generatedStructures.end())
            continue;
        for (const QuestPlacedStructure_t& structure : placed->second) {
            if (!MatchesReferencedObject(reference, structure.record.objectId))
                continue;
            // Set before any usability test, since this flag decides between NoCandidates and
            // Failed at the end.
            found = true;
            const auto terrainObject = state.terrainObjects.find(structure.record.objectId);
            if (terrainObject == state.terrainObjects.end() || !terrainObject->second)
                continue;
            // The reference filed its NPCs under its terrain object and biome: the structure's own
            // area, else no biome at all.
            std::vector<QuestSpawnRequest_t> requests;
            objective.GetSpawnRequestsFor(structure.areaId, reference.terrainObjectId, requests);
            if (requests.empty())
                objective.GetSpawnRequestsFor(QuestAreaIdOf(nullptr), reference.terrainObjectId, requests);
            if (requests.empty())
                continue;
            // The first request alone is used here; the others are not tried for this structure.
            const QuestSpawnRequest_t& request = requests.front();
            std::vector<EarlierStructureCandidate_t> candidates = EarlierStructureCandidates(
                state, structure, *terrainObject->second, reference, request, model, areaOrigin);
            const uint64_t needed = std::max<uint64_t>(request.needed, 1);
            if (candidates.size() < needed)
                continue;
            // No more spawns than candidates, whatever the part's maximum says.
            const uint64_t maximum = std::min<uint64_t>(std::max(request.maximum, needed), candidates.size());
            // The draw works on a copy of the grid: a structure that falls short reserves nothing.
            PlacementGrid_t grid(*state.grid);
            PlanetTerrainQuestSpawnDesc_t data = NewQuestSpawnDesc(stage.idsA, state.serialCounter);
            data.sourceType = model ? 2 : 0;
            data.unnamed = model ? 1 : 0;
            data.isObjective = !secondary;
            data.isEntity = secondary;
            data.needed = needed;
            data.maximum = maximum;
            double lowest = candidates.front().weight, highest = lowest, drawn = 0, total = 0;
            for (const EarlierStructureCandidate_t& k : candidates) {
                lowest = std::min(lowest, k.weight);
                highest = std::max(highest, k.weight);
            }
            bool mirrored = false;
            VECTOR3<int64_t> low{INT64_MAX, INT64_MAX, INT64_MAX}, high{INT64_MIN, INT64_MIN, INT64_MIN};
            // Same weighted draw as in DrawStructureSpawns, again counted in weight, but it also
            // tests the distance rules for each spawn and reserves boxes in the copied grid.
            while (!candidates.empty() && drawn < double(maximum)) {
                const EarlierStructureCandidate_t k = GetRandomElementFromVectorWeighted(candidates, state.engine, total);
                const QuestEntityModel_t entity = model ? lookup.ModelItem(k.entityId) : lookup.Species(k.entityId);
                if (entity.found != EQuestEntityFound::Found)
                    continue;
                if (grid.Intersects(k.position, k.size, model ? 8 : 1040, model ? PlacementGrid_t::Tags_t{} : stage.idsB) ||
                    !CheckDistanceRequirements(state, kind, n, objective.distances, k.position, k.size, nullptr))
                    continue;
                QuestSpawnRecord_t& record = data.spawns.emplace_back();
                if (model) {
                    record.description = InitQuestEntity(k.entityId);
                    record.description.itemId = k.entityId;
                } else {
                    // An NPC takes its AI id, faction and level offset from the group's values,
                    // and missing ones become zero. The level offset keeps the low byte, so 300
                    // would end up as 44.
                    record.description = InitQuestEntity(QuestSpawnDescription_t::kNpcKind, k.entityId);
                    record.description.aiId = ValueOf(k.values, 0);
                    record.description.faction = ValueOf(k.values, 2);
                    record.description.levelOffset = uint8_t(ValueOf(k.values, 3));
                    std::array<uint64_t, 2> value{ValueOf(k.values, 4), ValueOf(k.values, 5)};
                    std::array<uint64_t, 2> mask{ValueOf(k.values, 6), ValueOf(k.values, 7)};
                    // The group's own variation values and masks are merged with a random
                    // variation of the species, and the merged pair is what the spawn stores.
                    MergeModelVariation(lookup.RandomVariation(k.entityId, attempt.variations), value, mask);
                    SetSpawnVariation(record.description, value, mask);
                }
                record.description.flags = ValueOf(k.values, 1) | 0x20;
                if (lootItem != 0)
                    record.description.loot.push_back({lootItem, 1.0});
                record.size = {uint32_t(k.size.x), uint32_t(k.size.y), uint32_t(k.size.z)};
                record.position = k.position;
                grid.Add(k.position, k.size, model ? 8 : 1040, model ? PlacementGrid_t::Tags_t{~uint64_t(0)} : stage.idsA);
                low = {std::min(low.x, k.position.x), std::min(low.y, k.position.y), std::min(low.z, k.position.z)};
                high = {std::max(high.x, k.position.x + k.size.x - 1), std::max(high.y, k.position.y + k.size.y - 1),
                        std::max(high.z, k.position.z + k.size.z - 1)};
                drawn += k.weight;
                if (!mirrored && !(drawn < double(needed))) {
                    // The light candidates are favoured for the rest of the draw.
                    mirrored = true;
                    for (EarlierStructureCandidate_t& rest : candidates)
                        rest.weight = highest + lowest - rest.weight;
                    total = 0;
                }
            }
            // Falling short drops the grid copy and the half-filled data, and the next structure
            // is tried with the shared grid as it was.
            if (data.spawns.empty() || drawn < double(needed))
                continue;
            *state.grid = std::move(grid);
            // Low and high are passed as inclusive corners, not as a corner and extents. The links
            // recorded next belong to the part this call adds.
            AddStructurePart(state, stage.entityFlags, n, low, high, data);
            RecordLastPartLinks(state, (objective.flags & ObjectiveExistsInPastPhases) != 0,
                                (objective.flags & ObjectiveExistsInFuturePhases) != 0, objective.decisionBranches);
            return EHubObjectiveResult::Generated;
        }
    }
    if (!found)
        return EHubObjectiveResult::NoCandidates;
    LogObjectiveFailure(state, n, ": Structure from previous quest (objective) was found but could not be used.");
    return EHubObjectiveResult::Failed;
}

// Places the scenario's building alone: no spawns are drawn and no part is added. The structure is
// filed under the same keys an objective's structure uses, and generated tells the owner that it
// stands.
bool GenerateObjectiveStructure(QuestScenarioStructure_t& structure, uint64_t, uint32_t cell, bool&,
                                QuestPlacementClaim_t, QuestAreaGrid_t& area) {
    QuestGenerationAttempt_t& attempt = structure.stage.attempt;
    QuestGenerationState_t& state = attempt.state;
    const uint16_t cx = uint16_t(cell & 0xFFFF), cz = uint16_t(cell >> 16);
    const uint16_t index = uint16_t(structure.stage.objective.index);
    const QuestAreaCell_t* here = area.Cell(cx, cz);
    const auto object = state.terrainObjects.find(structure.terrainObjectId);
    if (here && state.grid && object != state.terrainObjects.end() && object->second) {
        // The structure's category takes the place of the objective marker in the cell check.
        QuestStructureCellCheck_t cells(state, area, here->areaId, structure.category, structure.stage.idsA,
                                        structure.stage.idsB);
        // There are no spawn points to satisfy, so the final check accepts any layout and the cell
        // check alone can refuse one.
        const auto accept = [](const std::vector<TerrainObjectGenerateInfo>&, uint64_t) { return true; };
        QuestStructureResult_t result;
        const std::array<bool, 9>& touched = state.structureBigChunks;
        if (PlaceQuestStructure(state, AreaRectOrigin(area), AreaRectExtent(area), *object->second,
                                CellOrigin(area, cx, cz, *here), area, touched, state.engine, *state.grid, result,
                                QuestElementCheck_t(cells), QuestFinalCheck_t(accept)) &&
            !cells.covered.IsEmpty()) {
            AssignStructureTexts(attempt, result, structure.first, structure.second, index);
            const bool secondary = (structure.stage.objective.flags & ObjectiveEntity) != 0;
            attempt.structures[state.questId][{index, secondary ? QuestStructureEntity : QuestStructureObjective}]
                .push_back({here->areaId, structure.terrainObjectId, result.firstIndex, result.elements, 1});
            structure.generated = true;
            return true;
        }
    }
    // Reached for a missing cell, grid or terrain object as well as for a failed placement, and
    // the message is the same for each.
    LogObjectiveFailure(state, index, ": Cannot find structure " + std::to_string(structure.terrainObjectId) + ".");
    return false;
}

bool QuestScenarioStructure_t::operator()(uint64_t seed, uint32_t cell, bool& stop, QuestPlacementClaim_t claim,
                                          QuestAreaGrid_t& area) {
    return GenerateObjectiveStructure(*this, seed, cell, stop, claim, area);
}

// Success is read from the flag the generator sets, not from the search's return value. An ending
// of another kind returns false before anything is searched.
bool GenerateStructureEnding(QuestEndingStageContext_t& stage) {
    const auto* end = dynamic_cast<const QuestEndNpcTerrainObject*>(&stage.end);
    QuestGenerationAttempt_t& attempt = stage.attempt;
    QuestGenerationState_t& state = attempt.state;
    if (!end)
        return false;
    // The ending's requests for an area: one per spawn group of each terrain object named there,
    // one NPC each.
    const auto requestsFor = [end](uint64_t areaId) {
        std::vector<QuestSpawnRequest_t> out;
        const auto area = end->terrainObjects.find(areaId);
        if (area == end->terrainObjects.end())
            return out;
        for (const auto& [terrainObjectId, groups] : area->second)
            for (const QuestEndSpawnRequest_t& r : end->GetSpawnRequests(terrainObjectId)) {
                QuestSpawnRequest_t request;
                // Counts are capped at one but not raised: 3 becomes 1 and 0 stays 0.
                request.needed = std::min<uint64_t>(r.needed, 1);
                request.maximum = std::min<uint64_t>(r.maximum, 1);
                request.terrainObjectId = terrainObjectId;
                // Each entry becomes a group with its own weight, so the weights decide which NPC
                // takes which named spawn point.
                for (const auto& [candidate, weight] : r.entries)
                    request.groups.push_back({weight, candidate.entityNames, candidate.speciesId, false, {}, 1.0, {}});
                out.push_back(std::move(request));
            }
        return out;
    };
    bool generated = false;
    const auto generator = [&](uint64_t, uint32_t cell, bool&, QuestPlacementClaim_t, QuestAreaGrid_t& area) {
        const uint16_t cx = uint16_t(cell & 0xFFFF), cz = uint16_t(cell >> 16);
        const QuestAreaCell_t* here = area.Cell(cx, cz);
        if (!here || !state.grid)
            return false;
        std::vector<QuestSpawnRequest_t> requests = requestsFor(here->areaId);
        const std::array<bool, 9>& touched = state.structureBigChunks;
        // Each pass takes one request at random. The loop relies on the draw removing it from the
        // list, so failed requests run out and end in the message below.
        for (;;) {
            if (requests.empty()) {
                LogGenerationFailure(state, "Cannot generate quest ending: No possible spawns.");
                return false;
            }
            const QuestSpawnRequest_t request = GetRandomElementFromVector(requests, state.engine);
            const auto object = state.terrainObjects.find(request.terrainObjectId);
            if (object == state.terrainObjects.end() || !object->second)
                continue;
            QuestStructureCellCheck_t cells(state, area, here->areaId, end->GetTargetMarker(), stage.ids, stage.idsB);
            SpawnCandidateList_t candidates;
            // Unlike the objective path, this check gets no claim, and the generator leaves its
            // claim argument unused.
            QuestStructureSpawnCheck_t final =
                TestEndingSpawns(state, area.origin, request, false, false, stage.index,
                                 {end->distances.begin(), end->distances.end()}, candidates, *state.grid, state.engine);
            QuestStructureResult_t result;
            if (!PlaceQuestStructure(state, AreaRectOrigin(area), AreaRectExtent(area), *object->second,
                                     CellOrigin(area, cx, cz, *here), area, touched, state.engine, *state.grid, result,
                                     QuestElementCheck_t(cells), QuestFinalCheck_t(final)) ||
                cells.covered.IsEmpty())
                continue;
            const StructureDraw_t draw = DrawStructureSpawns(state, EntityLookupOf(attempt), candidates, false, area.origin, stage.ids, stage.idsB);
            // By now the structure stands in the state, so the cell is given up and the remaining
            // requests are not tried.
            if (draw.spawns.empty() || draw.weight < double(request.needed)) {
                LogGenerationFailure(state, "Cannot generate quest ending: Too few spawnpoints.");
                return false;
            }
            GeneratedQuest::QuestObjective_t entity;
            SetEntityFlags(entity, 0x10002);
            entity.objective = stage.index;
            if (result.bounds && result.bounds->valid) {
                const VECTOR3<int64_t> wrapped =
                    TerrainGeometry::WrapCell(*state.terrain, {result.bounds->x, result.bounds->y, result.bounds->z});
                SetEntityExtraIds(entity, uint64_t(wrapped.x), uint64_t(wrapped.y), uint64_t(wrapped.z));
            }
            SetPartBox(entity, draw);
            PlanetTerrainQuestSpawnDesc_t data = NewQuestSpawnDesc(stage.ids, state.serialCounter);
            data.isEnd = true;
            data.needed = data.maximum = draw.spawns.size();
            data.spawns = draw.spawns;
            // The ending uses one marker for both the cell check and the covered levels.
            MarkCoveredLevels(area, cells.cells, end->GetTargetMarker(), stage.ids);
            AddGeneratedPart(state, entity, data);
            RegisterLastPart(state, state.ownPartIndex, true);
            AssignStructureTexts(attempt, result, request.namesA, request.namesB, stage.index);
            attempt.structures[state.questId][{stage.index, QuestStructureEnd}].push_back(
                {here->areaId, request.terrainObjectId, result.firstIndex, result.elements, 1});
            generated = true;
            return true;
        }
    };
    // Only areas that name terrain objects for this ending are searched, so requestsFor finds an
    // entry for them.
    SearchQuestPlacement(
        state, [end](uint64_t area) { return end->terrainObjects.contains(area); },
        [end](uint64_t, uint64_t) { return uint16_t(end->GetTargetMarker()); }, end->distances, generator, stage.ids,
        stage.idsB, false);
    return generated;
}

// Called for one terrain object at a time, it adds that object's spawn points to points_ under
// their names. Objects whose kind cannot be found add nothing.
void QuestHubStructureCollector_t::operator()(const TerrainObjectGenerateInfo& object, uint64_t index, uint8_t list) {
    const TerrainObject* kind = find_ ? find_(object.objectId) : nullptr;
    if (!kind)
        return;
    // The big chunk, the index and the list number travel with each point, so a chosen point can
    // be traced back to the object it belongs to.
    const std::array<uint64_t, 4> locating{uint64_t(bigChunk_.x), uint64_t(bigChunk_.y), index, list};
    const auto file = [this, &locating](const std::vector<TerrainObject::SpawnDefinition_t>& definitions) {
        for (const TerrainObject::SpawnDefinition_t& s : definitions) {
            // Applies the same limits as EarlierStructureCandidates: positive size and a height
            // range within 0 to 4096, with an end at exactly 4096 allowed.
            if (s.position.y < 0 || s.position.y + s.size.y > 4096 || s.size.x <= 0 || s.size.y <= 0 || s.size.z <= 0)
                continue;
            points_[s.spawnName].push_back({s.position, s.size, s.rotation, s.itemId, s.questEntities, s.questCompanions,
                                       locating});
        }
    };
    // Three sources feed the same map, and points with equal names are appended side by side
    // without a test for duplicates. The second source also needs the ground.
    file(kind->GetAllSpawnDefinitions(object));
    file(kind->FindPlacedElementsA(object, ground_));
    file(kind->FindPlacedElementsC(object));
}
