// The stages of one objective besides the structures: reuse of an earlier part, the open world
// for the NPC and model kinds, and the scenario objective with its start part and structures.
#include <algorithm>
#include <deque>
#include <string>

#include "core/RandomChoice.h"

#include "game/quests/ItemObjectives.h"
#include "game/quests/ModelObjectives.h"
#include "game/quests/generation/QuestPlacementChecks.h"
#include "quests/ScenarioInfo.h"
#include "terrain/TerrainGeometry.h"
#include "terrain/TerrainHandle.h"
#include "terrain/planet/PlacementGrid.h"
#include "game/quests/Quest.h"
#include "game/quests/ScenarioObjective.h"
#include "game/quests/generation/GeneratedPartRegistry.h"
#include "game/quests/generation/ObjectivePlacement.h"
#include "game/quests/generation/QuestEntityLookup.h"
#include "game/quests/generation/QuestPartGenerators.h"

namespace {

// Gathers what reuse and open-world placement both need, so that the two see the objective in the
// same way. Without a lookup in the attempt, the default one is used.
QuestObjectivePlacement_t MakePlacement(QuestObjectiveStageContext_t& stage) {
    QuestGenerationAttempt_t& attempt = stage.attempt;
    return QuestObjectivePlacement_t{stage.objective,
                                     uint16_t(stage.objective.index),
                                     (stage.objective.flags & ObjectiveEntity) != 0,
                                     stage.entityFlags,
                                     stage.areaFactor,
                                     stage.idsA,
                                     stage.idsB,
                                     attempt.liquidLevel,
                                     attempt.variations,
                                     attempt.lookup ? *attempt.lookup : DefaultQuestEntityLookup()};
}

/// The positions of a scenario spawn, as the scenario's spawn points file them.
ScenarioSpawnPosition_t PositionOf(const QuestSpawnRecord_t& spawn) {
    ScenarioSpawnPosition_t position;
    position.position = spawn.position;
    position.size = spawn.size;
    // A model is filed by its item id if it has one: item 812 with entity 5 gives 812, while item
    // 0 with entity 5 gives 5.
    position.entityId = spawn.description.IsModel() && spawn.description.itemId != 0 ? spawn.description.itemId
                                                                                      : spawn.description.entityId;
    return position;
}

/// 3.4 and 3.5 of the scenario stage at one hub: the hub's spawn points by name, the scenario's
/// requests for NPCs, NPC copies and models over them, and each request drawn from. NoCandidates
/// when the hub cannot serve a request (the next hub is tried), Failed when a draw falls short.
EHubObjectiveResult PlaceScenarioSpawns(QuestObjectiveStageContext_t& stage, const QuestObjectiveScenario& scenario,
                                        size_t hub, const std::string& name) {
    QuestGenerationAttempt_t& attempt = stage.attempt;
    QuestGenerationState_t& state = attempt.state;
    const uint16_t n = uint16_t(stage.objective.index);
    const Terrain* terrain = state.terrain;
    // Without a terrain there is no seam to cross, and the plain difference is used.
    const ScenarioOffset2D_t offset = [terrain](const VECTOR2<int64_t>& from, const VECTOR2<int64_t>& to) {
        return terrain ? TerrainGeometry::CellDifference2D(*terrain, from, to)
                       : VECTOR2<int64_t>{to.x - from.x, to.y - from.y};
    };
    const VECTOR3<int64_t> at = hub < state.hubs.size() ? state.hubs[hub].position : VECTOR3<int64_t>{0, 0, 0};
    // 3.4 The hub's structures: one group of positions per spawn point name, each position
    // relative to the hub (x and z across the seam), as the copies' positions are.
    ScenarioHubSpawnGroups_t groups;
    if (const auto points = attempt.hubSpawnPoints.find(hub); points != attempt.hubSpawnPoints.end())
        for (const auto& [type, list] : points->second) {
            // Each list of spawn points becomes one new group under its type. The reference stays
            // valid because nothing else is added to groups[type] while the list is copied.
            std::vector<ScenarioSpawnPosition_t>& group = groups[type].emplace_back();
            for (const QuestHubSpawnPoint_t& point : list) {
                ScenarioSpawnPosition_t& position = group.emplace_back();
                const VECTOR2<int64_t> d = offset({at.x, at.z}, {point.position.x, point.position.z});
                // Only x and z are relative to the hub; y stays absolute. The draw below adds the
                // hub's x and z and leaves y alone: with the hub at x 500, a point at 512 is
                // stored as 12 and drawn at 512 again.
                position.position = {d.x, point.position.y, d.y};
                position.size = {uint32_t(point.size.x), uint32_t(point.size.y), uint32_t(point.size.z)};
            }
        }
    // The parts the copies name, resolved once each and kept while the requests are made.
    std::deque<std::vector<ScenarioSpawnPosition_t>> resolved;
    using Spawns_t = std::vector<ScenarioSpawnPosition_t>;
    const ScenarioPartSpawnLookup_t parts = [&](const QuestReuse_t& reuse) -> const Spawns_t* {
        const GeneratedQuestPart_t* found =
            ResolveQuestPartReference(attempt, uint32_t(reuse.Type), reuse.Index, reuse.QuestID);
        if (!found)
            return nullptr;
        std::vector<ScenarioSpawnPosition_t>& spawns = resolved.emplace_back();
        for (const QuestSpawnRecord_t& spawn : found->data.spawns)
            spawns.push_back(PositionOf(spawn));
        return &spawns;
    };
    std::vector<ScenarioSpawnRequest_t> npcs, copies, models;
    // The NPC and model requests both use the engine, so the order of these calls is part of the
    // result for a given seed. All three run before anything is placed, so a hub that is turned
    // down here leaves the grid as it was.
    if (!scenario.CollectNpcSpawnRequests(groups, name, state.engine, npcs)) {
        LogObjectiveFailure(state, n, ": Cannot get NPC spawnpoints in quest hub.");
        return EHubObjectiveResult::NoCandidates;
    }
    if (!scenario.CollectNpcCopyRequests({at.x, at.z}, groups, name, parts, offset, copies)) {
        LogObjectiveFailure(state, n, ": Cannot get NPC copies in quest hub.");
        return EHubObjectiveResult::NoCandidates;
    }
    if (!scenario.CollectModelSpawnRequests(groups, name, state.engine, models)) {
        LogObjectiveFailure(state, n, ": Cannot get model spawnpoints in quest hub.");
        return EHubObjectiveResult::NoCandidates;
    }
    // 3.5 The draws: NPCs and their copies take free NPC room, models free model room, each at
    // its position relative to the hub.
    const bool secondary = (stage.objective.flags & ObjectiveEntity) != 0;
    const uint8_t kind = uint8_t(secondary ? EQuestPartKind::Entity : EQuestPartKind::Objective);
    ScenarioInfo_t info;
    // The draws work on a copy of the grid, which replaces the real one only after every phase has
    // passed its check. A failed draw thus leaves no occupied room behind.
    PlacementGrid_t grid(*state.grid);
    // Places the spawns of each request in turn. The first request that falls short ends the draw,
    // and with it the whole objective.
    const auto draw = [&](std::vector<ScenarioSpawnRequest_t>& requests, bool model) {
        for (ScenarioSpawnRequest_t& request : requests) {
            std::vector<ScenarioSpawnpoint_t>& points = info.spawnpoints[{request.name, 0, kScenarioSpawnByName}];
            // If there are fewer candidates than the request needs, the loop simply runs out of
            // them and the count after it reports the failure.
            const uint64_t maximum = std::min<uint64_t>(request.maximum, request.candidates.size());
            // The weight range starts at 1.0 on both ends, so it includes 1 even if no candidate
            // has that weight.
            double lowest = 1.0, highest = 1.0, total = 0;
            for (const ScenarioSpawnCandidate_t& c : request.candidates) {
                lowest = std::min(lowest, c.weight);
                highest = std::max(highest, c.weight);
            }
            bool mirrored = false;
            uint64_t placed = 0;
            while (placed < maximum && !request.candidates.empty()) {
                // A candidate that does not fit is spent and not tried again. The loop relies on
                // the draw removing the element, since a refused one does not raise the count.
                const ScenarioSpawnCandidate_t k = GetRandomElementFromVectorWeighted(request.candidates, state.engine, total);
                const VECTOR3<int64_t> position{at.x + k.record.position.x, k.record.position.y,
                                                at.z + k.record.position.z};
                const VECTOR3<int64_t> size{k.record.size.x, k.record.size.y, k.record.size.z};
                if (grid.Intersects(position, size, model ? 8 : 1040, model ? PlacementGrid_t::Tags_t{} : stage.idsB) ||
                    !CheckDistanceRequirements(state, kind, n, stage.objective.distances, position, size, nullptr))
                    continue;
                // Room is claimed at once, so the following draws of the same and of later
                // requests see it. NPCs and copies use one kind of room and the stage's ids,
                // models another kind and the id with all bits set.
                grid.Add(position, size, model ? 8 : 1040, model ? PlacementGrid_t::Tags_t{~uint64_t(0)} : stage.idsA);
                ScenarioSpawnpoint_t& point = points.emplace_back();
                point.location = terrain ? TerrainGeometry::LocationOf(*terrain) : SpaceLocationKey{};
                point.x = position.x, point.y = position.y, point.z = position.z;
                point.sizeX = k.record.size.x, point.sizeY = k.record.size.y, point.sizeZ = k.record.size.z;
                point.index = placed++;
                if (!mirrored && placed >= request.needed) {
                    // The light candidates are favoured for the rest of the draw.
                    mirrored = true;
                    // Reflects each weight within its range. With 0.5 as the lowest and 3 as the
                    // highest, weights 0.5, 1 and 3 become 3, 2.5 and 0.5, so none leaves the
                    // range.
                    for (ScenarioSpawnCandidate_t& rest : request.candidates)
                        rest.weight = highest + lowest - rest.weight;
                    // The running total belongs to the old weights, so it goes back to its
                    // starting value before the next draw.
                    total = 0;
                }
            }
            if (placed < request.needed) {
                LogObjectiveFailure(state, n, ": Too few spawnpoints.");
                return false;
            }
        }
        return true;
    };
    if (!draw(npcs, false) || !draw(copies, false) || !draw(models, true))
        return EHubObjectiveResult::Failed;
    // 3.6 Every action of every phase must be able to run with what was drawn: passes accept
    // each action whose required actions are accepted and whose own check passes, until a pass
    // accepts nothing new.
    ScenarioGenerationCounts_t counts;
    const auto drawn = [&info](const std::string& entity) {
        const auto found = info.spawnpoints.find({entity, 0, kScenarioSpawnByName});
        return found == info.spawnpoints.end() ? uint64_t(0) : uint64_t(found->second.size());
    };
    // The count is read from the filed spawn points, not from the request. A name that occurs both
    // as an NPC and as a copy therefore gets the sum of both, whichever is written last.
    for (const auto* requests : {&npcs, &copies})
        for (const ScenarioSpawnRequest_t& request : *requests)
            counts.generatedNpcs[request.name] = drawn(request.name);
    for (const ScenarioSpawnRequest_t& request : models)
        counts.generatedModels[request.name] = drawn(request.name);
    for (const ScenarioPhase_t& phase : scenario.phases) {
        // The set starts empty for each phase, so an action can only build on actions of its own
        // phase.
        std::set<uint64_t> accepted;
        // If action 1 requires action 2 and is visited first, the first pass accepts 2, the second
        // accepts 1 and the third finds nothing new. Each further pass needs a newly accepted
        // action, so the loop always ends.
        for (bool progress = true; progress;) {
            progress = false;
            for (const auto& [id, action] : phase)
                if (action && !accepted.contains(id) &&
                    std::all_of(action->required.begin(), action->required.end(),
                                [&accepted](uint64_t required) { return accepted.contains(required); }) &&
                    action->CheckRequirements(counts)) {
                    accepted.insert(id);
                    progress = true;
                }
        }
        // Actions that require each other in a circle are never accepted, and neither is a null
        // action. Either one leaves the sizes unequal and makes the scenario invalid.
        if (accepted.size() != phase.size()) {
            LogObjectiveFailure(state, n, ": Generated scenario is invalid.");
            return EHubObjectiveResult::Failed;
        }
    }
    *state.grid = std::move(grid);
    // Filed only now, together with the grid, so the attempt holds spawn points only for a
    // scenario that has passed all checks.
    attempt.scenarios[n] = std::move(info);
    return EHubObjectiveResult::Generated;
}

/// The quest entities the placed hub candidates bring along: each candidate is filed under
/// every entity of its first list and every companion of its second, and each entity part so
/// made becomes a part of the quest (marked 0x200 for companions, 0x80 otherwise) with the
/// objective's source type and kind flag.
void PlaceHubEntityParts(QuestObjectiveStageContext_t& stage, const std::vector<QuestHubSpawnCandidate_t>& placed,
                         size_t hub, uint32_t sourceType, uint32_t marker) {
    QuestGenerationState_t& state = stage.attempt.state;
    const VECTOR2<int64_t> origin = QuestAreaOriginOf(state);
    const bool models = sourceType != 0;
    QuestHubEntityParts_t parts;
    for (const QuestHubSpawnCandidate_t& k : placed) {
        // Most of the work below is wasted for a candidate that names no entity and no companion,
        // as it would be filed under nothing.
        if (k.point.entities.empty() && k.point.companions.empty())
            continue;
        QuestHubEntityCandidate_t candidate;
        // x and z are stored relative to the area origin in 16 bits, so the way back in
        // PlaceSpawnGroupEntity is exact only for offsets from 0 to 65535. The height is absolute.
        candidate.x = uint16_t(k.point.position.x - origin.x);
        candidate.y = uint16_t(k.point.position.y);
        candidate.z = uint16_t(k.point.position.z - origin.y);
        candidate.sizeX = uint16_t(k.point.size.x);
        candidate.sizeY = uint16_t(k.point.size.y);
        candidate.sizeZ = uint16_t(k.point.size.z);
        candidate.kind = k.point.orientation;
        candidate.locating = k.point.locating;
        candidate.hubKey = {uint64_t(hub), 0};
        candidate.faction = k.faction;
        candidate.aiId = k.aiId;
        candidate.itemId = models ? k.entityId : 0;
        candidate.flags = k.flags;
        candidate.levelOffset = uint8_t(k.levelOffset);
        // A scratch description, used only to turn the four variation words into the bits and mask
        // that a candidate carries.
        QuestSpawnDescription_t look;
        SetSpawnVariation(look, {k.variation[0], k.variation[1]}, {k.variation[2], k.variation[3]});
        candidate.variation = look.variationBits;
        candidate.variationMask = look.variationMask;
        // The list number keeps the two kinds apart: id 3 as an entity and id 3 as a companion
        // make two parts. A candidate named by several ids is added to each of their parts.
        for (const uint16_t id : k.point.entities)
            PlaceSpawnGroupEntity(stage, parts, candidate, models, id, 0);
        for (const uint16_t id : k.point.companions)
            PlaceSpawnGroupEntity(stage, parts, candidate, models, id, 1);
    }
    for (auto& [key, part] : parts) {
        // A part is left empty when all its candidates were refused. Its corners were then never
        // set by a spawn, so it must not reach the size calculation below.
        if (part.data.spawns.empty())
            continue;
        GeneratedQuest::QuestObjective_t entity;
        SetEntityFlags(entity, key.second != 0 ? 0x10200 : 0x10080);
        entity.objective = key.first;
        entity.position = part.low;
        // The corners are inclusive, hence the 1: from 10 to 13 the size is 4.
        entity.size = {uint32_t(part.high.x - part.low.x + 1), uint32_t(part.high.y - part.low.y + 1),
                       uint32_t(part.high.z - part.low.z + 1)};
        part.data.sourceType = sourceType;
        part.data.unnamed = marker;
        part.data.isEntity = true;
        // All spawns of such a part are needed, so there is no choice left among them.
        part.data.needed = part.data.maximum = part.data.spawns.size();
        AddGeneratedPart(state, entity, part.data);
        RegisterLastPart(state, state.ownPartIndex, true);
    }
}

} // namespace

// Tries the references in their order and stops at the first that can be reused, so the order sets
// the preference. The item stays 0 for every objective except the collection of a dropped item. A
// false result only means that no earlier part fitted.
bool ReuseEarlierPart(QuestObjectiveStageContext_t& stage) {
    const QuestObjectivePlacement_t placement = MakePlacement(stage);
    uint64_t item = 0;
    if (const auto* drop = dynamic_cast<const QuestObjectiveCollectItemDrop*>(&stage.objective))
        item = drop->itemId;
    for (const QuestObjectiveReuseInfo_t& reference : GetObjectiveReuseInfos(stage.objective))
        if (ReuseStructureForObjective(stage.attempt.state, placement, reference, stage.objective.GetNeededAmount(), item))
            return true;
    return false;
}

bool GenerateObjectiveInOpenWorld(QuestObjectiveStageContext_t& stage) {
    const QuestObjectivePlacement_t placement = MakePlacement(stage);
    return PlaceObjectiveInOpenWorld(stage.attempt.state, placement);
}

// Builds the scenario in a fixed order: the hubs it may use, its part over the start part's
// spawns, its structures, and last the spawns at one hub. The start part must already be
// generated, because its spawns are copied here.
bool GenerateScenarioObjective(QuestObjectiveStageContext_t& stage) {
    QuestGenerationAttempt_t& attempt = stage.attempt;
    QuestGenerationState_t& state = attempt.state;
    const auto* scenario = dynamic_cast<const QuestObjectiveScenario*>(&stage.objective);
    const uint16_t n = uint16_t(stage.objective.index);
    if (!scenario) {
        LogObjectiveFailure(state, n, ": Invalid objective type.");
        return false;
    }
    // 1.
    NextScenarioInstanceNumber();
    // 2. The hubs whose description the scenario names ("" the start's hub), each with its name.
    std::vector<std::pair<size_t, std::string>> hubs;
    // Each hub is listed once, under the first matching name. The current hub joins under the
    // empty name only if no description has brought it in already.
    const auto listed = [&hubs](size_t hub) {
        return std::any_of(hubs.begin(), hubs.end(), [hub](const auto& entry) { return entry.first == hub; });
    };
    for (const auto& [hub, names] : attempt.hubAssignments)
        for (const auto& [name, hubState] : names)
            if (scenario->hubNames.contains(name) && !listed(hub))
                hubs.push_back({hub, name});
    if (attempt.currentHub && scenario->hubNames.contains("") && !listed(*attempt.currentHub))
        hubs.push_back({*attempt.currentHub, ""});
    if (hubs.empty()) {
        LogObjectiveFailure(state, n, ": No valid quest hubs found.");
        return false;
    }
    // 3.1 The part the scenario starts at.
    const QuestReuse_t& start = scenario->start;
    const GeneratedQuestPart_t* part = ResolveQuestPartReference(attempt, uint32_t(start.Type), start.Index, start.QuestID);
    const std::string which = "(quest objective " + std::to_string(n) + "): ";
    if (!part) {
        LogGenerationFailure(state, "Cannot reuse for scenario start " + which + "Not found.");
        return false;
    }
    // The scenario part takes over this number as its needed and maximum count, so a start part
    // with 0 cannot serve.
    if (part->data.needed == 0) {
        LogGenerationFailure(state, "Cannot reuse for scenario start " + which + "Too few spawnpoints.");
        return false;
    }
    // Type 1 refers on to another source, whose own type then counts. Only one such step is taken:
    // if the type found there is neither 0 nor 2, the start is refused.
    const uint32_t sourceType = part->data.sourceType == 1 ? part->data.source.sourceType : part->data.sourceType;
    if (sourceType != 0 && sourceType != 2) {
        LogObjectiveFailure(state, n, ": Invalid start type.");
        return false;
    }
    // 3.2 The scenario part over the start part's spawns.
    const GeneratedQuestPart_t startPart = *part; // the parts list grows below
    GeneratedQuest::QuestObjective_t entity;
    SetEntityFlags(entity, 16);
    entity.objective = n;
    entity.position = startPart.entity.position;
    entity.size = startPart.entity.size;
    PlanetTerrainQuestSpawnDesc_t data = NewQuestSpawnDesc(stage.idsA, state.serialCounter);
    data.isObjective = true;
    data.needed = data.maximum = startPart.data.needed;
    for (const QuestSpawnRecord_t& spawn : startPart.data.spawns) {
        // Position and size are taken over from the start spawn, while the description is built
        // anew, so that its flags, loot and look do not carry over. Type 2 is described by its
        // item id, type 0 by its entity id.
        QuestSpawnRecord_t record = spawn;
        record.description =
            sourceType == 2 ? InitQuestEntity(spawn.description.itemId) : InitQuestEntity(1, spawn.description.entityId);
        data.spawns.push_back(std::move(record));
    }
    AddGeneratedPart(state, entity, data);
    RegisterLastPart(state, state.ownPartIndex, true);
    // 3.3 Each structure the scenario needs. The scenario's own part and structures are made once:
    // a hub that cannot serve its spawns below does not make them again.
    for (const QuestTerrainObjectReference_t& request : scenario->structureRequests) {
        QuestScenarioStructure_t structure{stage, request.terrainObjectId, {request.terrainModifier, request.npcModifier},
                                           {request.terrainModifier, request.npcModifier},
                                           uint16_t(scenario->GetTargetMarker())};
        if (!SearchQuestPlacement(
                state, [](uint64_t area) { return area != 0; }, [&](uint64_t, uint64_t) { return structure.category; },
                stage.objective.distances,
                [&](uint64_t seed, uint32_t cell, bool& stop, QuestPlacementClaim_t claim, QuestAreaGrid_t& area) {
                    return structure(seed, cell, stop, claim, area);
                },
                stage.idsA, stage.idsB, false)) {
            LogObjectiveFailure(state, n, ": No valid area found to generate structure.");
            return false;
        }
    }
    while (!hubs.empty()) {
        const auto [hub, name] = GetRandomElementFromVector(hubs, state.engine);
        // Only a hub without candidates leads to another draw: the break leaves the switch, not
        // the loop. A failed draw of spawns ends the objective even if other hubs remain.
        switch (PlaceScenarioSpawns(stage, *scenario, hub, name)) {
        case EHubObjectiveResult::Generated: return true;
        case EHubObjectiveResult::Failed: return false;
        case EHubObjectiveResult::NoCandidates: break;
        }
    }
    return false;
}

// Places the objective at one hub: the hub's candidates are drawn by weight, tested and turned
// into spawns, then the part is added and linked, and last come the parts of the entities and
// companions. No candidates is reported apart from failure, so that a caller can tell an
// unsuitable hub from one that falls short.
EHubObjectiveResult GenerateObjectiveInHub(QuestObjectiveStageContext_t& stage, size_t hub, const std::string& name) {
    QuestGenerationAttempt_t& attempt = stage.attempt;
    QuestGenerationState_t& state = attempt.state;
    const QuestObjective& objective = stage.objective;
    const uint32_t type = objective.GetType();
    const uint16_t n = uint16_t(objective.index);
    const bool secondary = (objective.flags & ObjectiveEntity) != 0;
    const bool location = type == QUESTOBJECTIVE_REACH_LOCATION;
    const bool model = type == QUESTOBJECTIVE_COLLECT_ITEM_MODEL || type == QUESTOBJECTIVE_INTERACT_MODEL;
    const auto points = attempt.hubSpawnPoints.find(hub);
    // Stands in for a hub without spawn points, so that the pick can take a reference in either
    // case.
    static const QuestHubSpawnPoints_t none;
    QuestHubPick_t pick = objective.PickNamedEntity(points == attempt.hubSpawnPoints.end() ? none : points->second, name,
                                                    state.engine);
    if (pick.candidates.empty())
        return EHubObjectiveResult::NoCandidates;
    const uint64_t needed = std::max<uint64_t>(pick.needed, 1);
    if (pick.candidates.size() < needed) {
        LogObjectiveFailure(state, n, ": Too few spawnpoints.");
        return EHubObjectiveResult::Failed;
    }
    // No more spawns than candidates, whatever the part's maximum says.
    const uint64_t maximum = std::min<uint64_t>(std::max(pick.maximum, needed), pick.candidates.size());
    PlanetTerrainQuestSpawnDesc_t data = NewQuestSpawnDesc(stage.idsA, state.serialCounter);
    data.sourceType = location ? 4 : model ? 2 : 0;
    data.unnamed = location ? 8 : model ? 1 : 0;
    data.isObjective = !secondary;
    data.isEntity = secondary;
    data.needed = needed;
    data.maximum = maximum;
    const QuestEntityLookup_t& lookup = attempt.lookup ? *attempt.lookup : DefaultQuestEntityLookup();
    const uint8_t kind = uint8_t(secondary ? EQuestPartKind::Entity : EQuestPartKind::Objective);
    // Unlike the scenario's draw, this one adds up weights instead of counting spawns: with
    // weights of 0.5, a need of 2 takes four spawns. The weight range starts at the first
    // candidate, which the tests above guarantee to exist.
    double lowest = pick.candidates.front().weight, highest = lowest, drawn = 0, total = 0;
    for (const QuestHubSpawnCandidate_t& k : pick.candidates) {
        lowest = std::min(lowest, k.weight);
        highest = std::max(highest, k.weight);
    }
    bool mirrored = false;
    VECTOR3<int64_t> low{INT64_MAX, INT64_MAX, INT64_MAX}, high{INT64_MIN, INT64_MIN, INT64_MIN};
    std::vector<QuestHubSpawnCandidate_t> placed;
    while (!pick.candidates.empty() && drawn < double(maximum)) {
        const QuestHubSpawnCandidate_t k = GetRandomElementFromVectorWeighted(pick.candidates, state.engine, total);
        // A location has no model or species to look up, so it skips this test.
        if (!location) {
            const QuestEntityModel_t found = model ? lookup.ModelItem(k.entityId) : lookup.Species(k.entityId);
            if (found.found != EQuestEntityFound::Found)
                continue;
        }
        const VECTOR3<int64_t>& position = k.point.position;
        const VECTOR3<int64_t>& size = k.point.size;
        const bool placesModel = model || location;
        // Locations are tested and entered like models, with the same kind of room. The grid
        // changed here is the attempt's own, so every spawn blocks the ones drawn after it.
        if (state.grid->Intersects(position, size, placesModel ? 8 : 1040,
                                   placesModel ? PlacementGrid_t::Tags_t{} : stage.idsB) ||
            !CheckDistanceRequirements(state, kind, n, objective.distances, position, size, nullptr))
            continue;
        QuestSpawnRecord_t& record = data.spawns.emplace_back();
        record.description = model ? InitQuestEntity(k.entityId) : InitQuestEntity(QuestSpawnDescription_t::kNpcKind, k.entityId);
        record.description.flags = k.flags | 0x20;
        record.description.aiId = k.aiId;
        record.description.levelOffset = uint8_t(k.levelOffset);
        if (!placesModel) {
            // An NPC shows a look of its own within the bits its description fixes.
            record.description.faction = k.faction;
            // The first two words hold the values and the last two the mask of the fixed bits. The
            // merge writes into both local arrays, and the spawn takes the result.
            std::array<uint64_t, 2> value{k.variation[0], k.variation[1]}, mask{k.variation[2], k.variation[3]};
            MergeModelVariation(lookup.RandomVariation(k.entityId, attempt.variations), value, mask);
            SetSpawnVariation(record.description, value, mask);
        }
        if (model)
            record.description.itemId = k.entityId;
        if (type == QUESTOBJECTIVE_COLLECT_ITEM_MODEL)
            if (const auto* collect = dynamic_cast<const QuestObjectiveItemModelBase*>(&objective))
                record.description.loot.push_back({collect->itemId, 1.0});
        for (const auto& [amount, chance] : k.loot)
            record.description.loot.push_back({amount, chance});
        record.size = {uint32_t(size.x), uint32_t(size.y), uint32_t(size.z)};
        record.position = position;
        state.grid->Add(position, size, placesModel ? 8 : 1040, placesModel ? PlacementGrid_t::Tags_t{~uint64_t(0)} : stage.idsA);
        // The corners start at the opposite extremes, so the first spawn sets both. Spawns at x 10
        // with size 4 and at x 20 with size 2 give 10 to 21, both inclusive.
        low = {std::min(low.x, position.x), std::min(low.y, position.y), std::min(low.z, position.z)};
        high = {std::max(high.x, position.x + size.x - 1), std::max(high.y, position.y + size.y - 1),
                std::max(high.z, position.z + size.z - 1)};
        placed.push_back(k);
        drawn += k.weight;
        // From here on the need is met, and the draws that follow only fill the part up towards
        // its maximum.
        if (!mirrored && !(drawn < double(needed))) {
            // The light candidates are favoured for the rest of the draw.
            mirrored = true;
            for (QuestHubSpawnCandidate_t& rest : pick.candidates)
                rest.weight = highest + lowest - rest.weight;
            total = 0;
        }
    }
    // The earlier test compared the number of candidates, this one the weight placed. Three
    // candidates of weight 0.5 pass the first for a need of 3 but reach only 1.5 here and fail.
    if (data.spawns.empty() || drawn < double(needed)) {
        LogObjectiveFailure(state, n, ": Too few spawnpoints.");
        return EHubObjectiveResult::Failed;
    }
    // An NPC's companions come along with it: each has a record of its own, outside the quest
    // area's spawns (flag word 0), that the companion's entity part below places.
    if (!location && !model)
        for (const QuestHubSpawnCandidate_t& k : placed)
            for (size_t c = 0; c < k.point.companions.size(); ++c) {
                QuestSpawnRecord_t& record = data.spawns.emplace_back();
                record.description = InitQuestEntity(0, 0);
                record.size = {uint32_t(k.point.size.x), uint32_t(k.point.size.y), uint32_t(k.point.size.z)};
                record.position = k.point.position;
            }
    // The links recorded next belong to the part added last, so they must be set before
    // PlaceHubEntityParts adds further parts.
    AddStructurePart(state, stage.entityFlags, n, low, high, data);
    // Linked for its phases as a part of the open world is.
    RecordLastPartLinks(state, (objective.flags & ObjectiveExistsInPastPhases) != 0,
                        (objective.flags & ObjectiveExistsInFuturePhases) != 0, objective.decisionBranches);
    // Uses the same key, hub index and 0, as the candidates of the entity parts below. Since it is
    // a set, entering an instance twice changes nothing.
    for (const uint64_t id : state.instanceIds)
        attempt.hubRegistry[{uint64_t(hub), 0}].insert(id);
    PlaceHubEntityParts(stage, placed, hub, location ? 4 : model ? 2 : 0, location ? 8 : model ? 1 : 0);
    return EHubObjectiveResult::Generated;
}
