/*
 * Finds the spawn points that a structure's elements offer and decides by a trial draw whether
 * enough of them can be filled. The check object turns matching points into weighted candidates
 * while it builds the structure's bounding box, then tests distances, and then runs
 * DrawQuestSpawns on copies. The candidates stay in the caller's list for a later draw. The two
 * Test functions only build the check object; the work happens when it is called.
 */
#include "game/quests/generation/StructureSpawns.h"

#include <algorithm>
#include <map>

#include "core/Log.h"
#include "core/RandomChoice.h"
#include "game/quests/generation/QuestGenerationState.h"
#include "game/quests/generation/QuestPlacementChecks.h"
#include "terrain/TerrainGeometry.h"
#include "terrain/TerrainHandle.h"
#include "terrain/objects/TerrainObject.h"
#include "terrain/planet/PlacementGrid.h"

// Adds up the weight of what it places, not the number. The loop relies on each pick leaving `c`,
// so that a blocked candidate is not tried again and the list runs out.
QuestSpawnDraw_t DrawQuestSpawns(SpawnCandidateList_t list, PlacementGrid_t& grid, std::mt19937_64& engine, bool model,
                                 VECTOR2<int64_t> areaOrigin, const std::set<uint64_t>& idsA,
                                 const std::set<uint64_t>& idsB) {
    QuestSpawnDraw_t draw;
    std::vector<SpawnCandidate_t>& c = list.candidates;
    // An empty list must stop here even when nothing is needed, because the front element is read
    // next.
    if (c.size() < list.needed || c.empty())
        return draw;
    double smallest = c.front().weight, largest = c.front().weight;
    for (const SpawnCandidate_t& k : c) {
        smallest = std::min(smallest, k.weight);
        largest = std::max(largest, k.weight);
    }
    // The same category is used to test and to record, so a spawn placed earlier can block a later
    // one.
    const uint64_t category = model ? 8 : 1040;
    const std::set<uint64_t> none;
    double total = 0;
    while (list.maximum != 0 && !c.empty()) {
        SpawnCandidate_t k = GetRandomElementFromVectorWeighted(c, engine, total);
        const VECTOR3<int64_t> position{areaOrigin.x + k.x, int64_t(k.y), areaOrigin.y + k.z};
        const VECTOR3<int64_t> size{k.sizeX, k.sizeY, k.sizeZ};
        if (grid.Intersects(position, size, category, model ? none : idsB))
            continue;
        // With positive weights this holds for at most one pick, the one that crosses the needed
        // weight, and for none when needed is 0. Smallest and largest come from the full list, so
        // mirrored weights stay in the same range: 1, 2 and 5 become 5, 4 and 1. Later picks count
        // with their mirrored weight.
        if (draw.placedWeight < double(list.needed) && draw.placedWeight + k.weight >= double(list.needed)) {
            for (SpawnCandidate_t& rest : c)
                rest.weight = largest + smallest - rest.weight;
            // The total carried between draws belongs to the old weights, so it goes back to its
            // starting value.
            total = 0;
        }
        grid.Add(position, size, category, model ? PlacementGrid_t::Tags_t{~uint64_t(0)} : idsA);
        draw.placedWeight += k.weight;
        draw.placed.push_back(std::move(k));
        // The last pick may overshoot: with a maximum of 10, 9 already placed and a weight of 3
        // end at 12.
        if (!(draw.placedWeight < double(list.maximum)))
            break;
    }
    // A maximum of 0 places nothing and therefore fails, even when nothing is needed.
    draw.succeeded = !draw.placed.empty() && !(draw.placedWeight < double(list.needed));
    return draw;
}

bool QuestStructureSpawnCheck_t::operator()(const std::vector<TerrainObjectGenerateInfo>& elements, uint64_t firstIndex) {
    const Terrain& terrain = *state_.terrain;
    // The first element replaces these extremes. Without elements high - low would overflow, which
    // is why the distance test below is skipped then.
    VECTOR3<int64_t> low{INT64_MAX, INT64_MAX, INT64_MAX}, high{INT64_MIN, INT64_MIN, INT64_MIN};
    const std::string& nameA = secondNames_ ? request_.namesA.second : request_.namesA.first;
    const std::string& nameB = secondNames_ ? request_.namesB.second : request_.namesB.first;
    candidates_.candidates.clear();
    const auto key = state_.bigChunks.empty() ? VECTOR2<int64_t>{0, 0} : state_.bigChunks.front().origin;
    for (const TerrainObjectGenerateInfo& e : elements) {
        const VECTOR2<int64_t> d =
            TerrainGeometry::CellDifference2D(terrain, areaOrigin_, {e.position.x, e.position.z});
        // Rebuilt from the area origin so that the elements share one frame for the box: origin
        // 1000 and difference 40 give 1040.
        const VECTOR3<int64_t> at{areaOrigin_.x + d.x, e.position.y, areaOrigin_.y + d.y};
        for (int axis = 0; axis < 3; ++axis) {
            const int64_t p = axis == 0 ? at.x : axis == 1 ? at.y : at.z;
            const int64_t s = axis == 0 ? e.size.x : axis == 1 ? e.size.y : e.size.z;
            int64_t& lo = axis == 0 ? low.x : axis == 1 ? low.y : low.z;
            int64_t& hi = axis == 0 ? high.x : axis == 1 ? high.y : high.z;
            lo = std::min(lo, p);
            hi = std::max(hi, p + s);
        }
        // An element with an unknown object offers no spawn points but already counts in the
        // bounding box.
        const auto kind = state_.terrainObjects.find(e.objectId);
        if (kind == state_.terrainObjects.end() || !kind->second)
            continue;
        // The structure stands for a quest part: its points kept for quests are the ones it offers.
        const std::vector<TerrainObject::SpawnDefinition_t> found =
            model_ ? kind->second->FindPlacedElementsB(e, nullptr, nameA, nameB, false)
                   : kind->second->FindSpawnDefinitions(e, nameA, nameB, true);
        // The map points into `found`, which must stay unchanged while the map is in use.
        std::map<std::string, std::vector<const TerrainObject::SpawnDefinition_t*>> byName;
        for (const TerrainObject::SpawnDefinition_t& s : found)
            byName[s.spawnName].push_back(&s);
        // A name listed in two groups gives two candidates for the same point, each with its
        // group's weight. The order of groups and names sets the order of the candidates, so
        // changing it can change what the same engine state picks.
        for (const QuestSpawnGroup_t& group : request_.groups)
            for (const std::string& name : group.names) {
                const auto it = byName.find(name);
                if (it == byName.end())
                    continue;
                for (const TerrainObject::SpawnDefinition_t* s : it->second) {
                    const VECTOR2<int64_t> sd =
                        TerrainGeometry::CellDifference2D(terrain, areaOrigin_, {s->position.x, s->position.z});
                    // A candidate keeps its place and box in 16 bits: one that does not fit is no candidate.
                    const auto fits = [](int64_t v) { return v >= 0 && v <= 0xFFFF; };
                    // Offsets of -1 or 65536 drop the point, 65535 keeps it.
                    if (!fits(sd.x) || !fits(s->position.y) || !fits(sd.y) || !fits(s->size.x) || !fits(s->size.y) ||
                        !fits(s->size.z))
                        continue;
                    SpawnCandidate_t k;
                    k.weight = group.weight;
                    k.x = uint16_t(sd.x);
                    k.y = uint16_t(s->position.y);
                    k.z = uint16_t(sd.y);
                    k.sizeX = uint16_t(s->size.x);
                    k.sizeY = uint16_t(s->size.y);
                    k.sizeZ = uint16_t(s->size.z);
                    k.orientation = s->rotation;
                    k.entityId = group.useDefinitionId ? s->itemId : group.defaultId;
                    k.values = group.values;
                    k.bigChunkKey = {uint64_t(key.x), uint64_t(key.y)};
                    k.firstElement = firstIndex;
                    if (part_.objectiveType == 6 || part_.objectiveType == 8)
                        k.questItemId = part_.itemId;
                    candidates_.candidates.push_back(std::move(k));
                }
            }
    }
    candidates_.needed = request_.needed;
    candidates_.maximum = request_.maximum;
    if (!elements.empty() &&
        !CheckDistanceRequirements(state_, part_.kind, part_.index, part_.requirements, low,
                                   {high.x - low.x, high.y - low.y, high.z - low.z}, nullptr))
        return false;
    if (candidates_.candidates.empty()) {
        LogFailure("No spawnpoints.");
        return false;
    }
    // The engine is copied at the time of the call, so a real draw that starts from the same
    // engine state gets the same sequence of numbers.
    PlacementGrid_t dryGrid(grid_);
    std::mt19937_64 dryEngine = random_;
    if (!DrawQuestSpawns(candidates_, dryGrid, dryEngine, model_, areaOrigin_, idsA_, idsB_).succeeded) {
        LogFailure("Too few spawnpoints.");
        return false;
    }
    // Reads as (ending or no continuation) ? true : continuation. It comes last, so the
    // continuation runs only for a structure that has passed the other tests.
    return part_.kind == 1 || !continuation_ ? true : continuation_();
}

// Kinds other than 1 share the objective wording. A failed distance test returns without coming
// here.
void QuestStructureSpawnCheck_t::LogFailure(const char* reason) const {
    if (!state_.debug)
        return;
    if (part_.kind == 1)
        Log(LOGFILE_ERROR, LOG_DEBUG, "Failed to generate quest ", state_.questId, ": Cannot generate quest ending: ", reason);
    else
        Log(LOGFILE_ERROR, LOG_DEBUG, "Failed to generate quest ", state_.questId,
            ": Cannot generate structure for quest objective ", part_.index, ": ", reason);
}

// The empty id sets mean that NPC boxes ignore no entries and are recorded under no id. The
// returned check keeps references to state, request, candidates, grid and random, so these must
// outlive it.
QuestStructureSpawnCheck_t TestEndingSpawns(QuestGenerationState_t& state, VECTOR2<int64_t> areaOrigin,
                                            const QuestSpawnRequest_t& request, bool model, bool secondNames,
                                            uint16_t endIndex, std::vector<QuestDistanceRequirement_t> requirements,
                                            SpawnCandidateList_t& candidates, PlacementGrid_t& grid,
                                            const std::mt19937_64& random) {
    QuestStructureSpawnPart_t part;
    part.kind = 1;
    part.index = endIndex;
    part.requirements = std::move(requirements);
    return QuestStructureSpawnCheck_t(state, areaOrigin, request, model, secondNames, std::move(part), candidates, grid,
                                      random, {}, {});
}

// The kind comes from `part`; with kind 1 the continuation would not be run. The same lifetime
// rule holds as for the ending's check, while the part, the id sets and the continuation are moved
// in and owned.
QuestStructureSpawnCheck_t TestObjectiveStructureSpawns(QuestGenerationState_t& state, VECTOR2<int64_t> areaOrigin,
                                                        const QuestSpawnRequest_t& request, bool model,
                                                        bool secondNames, QuestStructureSpawnPart_t part,
                                                        SpawnCandidateList_t& candidates, PlacementGrid_t& grid,
                                                        const std::mt19937_64& random, std::set<uint64_t> idsA,
                                                        std::set<uint64_t> idsB,
                                                        std::function<bool()> continuation) {
    return QuestStructureSpawnCheck_t(state, areaOrigin, request, model, secondNames, std::move(part), candidates, grid,
                                      random, std::move(idsA), std::move(idsB), std::move(continuation));
}
