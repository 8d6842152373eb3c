// The stages of one objective besides the structures: reuse of an earlier part, the open world
// for the NPC and model kinds, and the scenario objective with its start part and structures.
#include <string>

#include "core/RandomChoice.h"
#include "game/quests/ItemObjectives.h"
#include "game/quests/Quest.h"
#include "game/quests/ScenarioObjective.h"
#include "game/quests/generation/GeneratedPartRegistry.h"
#include "game/quests/generation/ObjectivePlacement.h"
#include "game/quests/generation/QuestEntityLookup.h"
#include "game/quests/generation/QuestPartGenerators.h"

namespace {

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

} // namespace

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
    // 2. The hubs whose description the scenario names ("" the start's hub).
    std::vector<size_t> hubs;
    for (const auto& [hub, names] : attempt.hubAssignments)
        for (const auto& [name, hubState] : names)
            if (scenario->hubNames.contains(name) && std::find(hubs.begin(), hubs.end(), hub) == hubs.end())
                hubs.push_back(hub);
    if (attempt.currentHub && scenario->hubNames.contains("") &&
        std::find(hubs.begin(), hubs.end(), *attempt.currentHub) == hubs.end())
        hubs.push_back(*attempt.currentHub);
    if (hubs.empty()) {
        LogObjectiveFailure(state, n, ": No valid quest hubs found.");
        return false;
    }
    while (!hubs.empty()) {
        GetRandomElementFromVector(hubs, state.engine);
        // 3.1 The part the scenario starts at.
        const QuestReuse_t& start = scenario->start;
        const GeneratedQuestPart_t* part =
            ResolveQuestPartReference(attempt, uint32_t(start.Type), start.Index, start.QuestID);
        const std::string which = "(quest objective " + std::to_string(n) + "): ";
        if (!part) {
            LogGenerationFailure(state, "Cannot reuse for scenario start " + which + "Not found.");
            return false;
        }
        if (part->data.needed == 0) {
            LogGenerationFailure(state, "Cannot reuse for scenario start " + which + "Too few spawnpoints.");
            return false;
        }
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
            QuestSpawnRecord_t record = spawn;
            record.description = sourceType == 2 ? InitQuestEntity(spawn.description.itemId)
                                                 : InitQuestEntity(1, spawn.description.faction);
            data.spawns.push_back(std::move(record));
        }
        AddGeneratedPart(state, entity, data);
        RegisterLastPart(state, state.ownPartIndex, true);
        // 3.3 Each structure the scenario needs.
        for (const QuestTerrainObjectReference_t& request : scenario->structureRequests) {
            QuestScenarioStructure_t structure{stage, request.terrainObjectId, {request.terrainModifier, request.npcModifier},
                                               {request.terrainModifier, request.npcModifier},
                                               uint16_t(scenario->GetTargetMarker())};
            if (!SearchQuestPlacement(
                    state, [](uint64_t area) { return area != 0; },
                    [&](uint64_t, uint64_t) { return structure.category; }, stage.objective.distances,
                    [&](uint64_t seed, uint32_t cell, bool& stop, QuestPlacementClaim_t claim, QuestAreaGrid_t& area) {
                        return structure(seed, cell, stop, claim, area);
                    },
                    stage.idsA, stage.idsB, false)) {
                LogObjectiveFailure(state, n, ": No valid area found to generate structure.");
                return false;
            }
        }
        return true;
    }
    return false;
}
