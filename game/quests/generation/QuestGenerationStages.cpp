// The objective and ending stages of an attempt: which part kind is generated how, in which
// order the fall-backs run, and the endings that take over a part generated before.
#include <algorithm>
#include <string>

#include "core/Log.h"
#include "core/RandomChoice.h"
#include "game/quests/Quest.h"
#include "game/quests/QuestParts.h"
#include "game/quests/QuestEnds.h"
#include "game/quests/generation/GeneratedPartRegistry.h"
#include "game/quests/generation/QuestGenerationDriver.h"
#include "game/quests/generation/QuestPartGenerators.h"
#include "game/quests/generation/QuestPlacementChecks.h"
#include "game/quests/generation/QuestPlacementSearch.h"

namespace {

bool IsTerrainObjectKind(uint32_t type) {
    return type == 6 || type == 8 || type == 10 || type == 14 || type == 16 || type == 18;
}

/// The predecessors of an objective or end: the ids the quest stands for at it (the attempt's
/// instance ids when no branch names one).
std::set<uint64_t> PredecessorIds(const QuestGenerationAttempt_t& attempt, const std::set<uint16_t>& branches,
                                  uint16_t index) {
    std::set<uint64_t> ids;
    const uint64_t fallback = attempt.state.generatedId;
    for (const uint16_t branch : branches)
        ids.insert(attempt.quest->FindObjectiveValue(fallback, attempt.branchIds, branch, index));
    if (ids.empty())
        ids = attempt.state.instanceIds;
    return ids;
}

std::set<uint64_t> Without(const std::set<uint64_t>& from, const std::set<uint64_t>& less) {
    std::set<uint64_t> out;
    std::set_difference(from.begin(), from.end(), less.begin(), less.end(), std::inserter(out, out.end()));
    return out;
}

} // namespace

bool GenerateObjective(QuestGenerationAttempt_t& attempt, const QuestObjective& objective) {
    QuestGenerationState_t& state = attempt.state;
    const uint32_t type = objective.GetType();
    const uint16_t n = uint16_t(objective.index);
    const bool secondary = (objective.flags & ObjectiveEntity) != 0;
    QuestObjectiveStageContext_t stage{attempt, objective, {}, {}};
    stage.idsA = PredecessorIds(attempt, objective.decisionBranches, n);
    stage.idsB = (objective.flags & ObjectiveExistsInPastPhases) ? std::set<uint64_t>{}
                                                                 : Without(attempt.earlierIds, stage.idsA);
    stage.entityFlags = secondary ? 0x2000 : 4;
    stage.areaFactor = 1.5;
    for (const QuestDistanceRequirement_t& r : objective.distances)
        if (r.type == EQuestDistanceType::QuestHub || r.type == EQuestDistanceType::QuestHubTerrainObject ||
            r.type == EQuestDistanceType::PointOfInterest || r.type == EQuestDistanceType::TerrainObject)
            stage.areaFactor = 2.5;

    const bool npcKind = type == 5 || type == 9 || type == 13 || type == 17;
    const bool modelKind = type == 7 || type == 15;
    // Reuse of an earlier part for a main NPC objective.
    if (npcKind && !secondary && ReuseEarlierPart(stage))
        return true;
    // In a hub: the kinds that may stand at a hub's spawn points, each candidate hub drawn once.
    if (npcKind || modelKind || type == 26) {
        std::vector<std::pair<size_t, std::string>> hubs;
        for (const auto& [hub, names] : attempt.hubAssignments)
            for (const auto& [name, hubState] : names)
                if (objective.HasNamedEntity(name))
                    hubs.push_back({hub, name});
        if (attempt.currentHub && objective.HasNamedEntity(""))
            hubs.push_back({*attempt.currentHub, ""});
        while (!hubs.empty()) {
            const auto [hub, name] = GetRandomElementFromVector(hubs, state.engine);
            switch (GenerateObjectiveInHub(stage, hub, name)) {
            case EHubObjectiveResult::Generated: return true;
            case EHubObjectiveResult::Failed: return false;
            case EHubObjectiveResult::NoCandidates: break;
            }
        }
        LogGenerationProgress(state, "Cannot generate quest objective " + std::to_string(n) + " in quest hub.");
    }
    // The open world.
    if (npcKind || modelKind) {
        if (GenerateObjectiveInOpenWorld(stage))
            return true;
        LogObjectiveFailure(state, n, ": No valid area found.");
        return false;
    }
    if (IsTerrainObjectKind(type)) {
        const auto* generated = dynamic_cast<const QuestObjectiveGenerateTerrainObject*>(&objective);
        if (generated) {
            // A structure an earlier quest placed, when the objective names one.
            switch (GenerateObjectiveInEarlierStructure(stage, *generated)) {
            case EHubObjectiveResult::Generated: return true;
            case EHubObjectiveResult::Failed: return false;
            case EHubObjectiveResult::NoCandidates: break;
            }
            QuestStructureObjective_t structure(stage, *generated);
            // The sequential search: a parallel one does not yet hand its claim on.
            if (SearchQuestPlacement(
                    state, [&](uint64_t area) { return !generated->GetSpawnRequestObjects(area).empty(); },
                    [&](uint64_t, uint64_t) { return uint16_t(generated->GetTargetMarker()); }, objective.distances,
                    [&](uint64_t seed, uint32_t cell, bool& stop, QuestPlacementClaim_t claim, QuestAreaGrid_t& area) {
                        return structure(seed, cell, stop, claim, area);
                    },
                    stage.idsA, stage.idsB, false))
                return true;
        }
        LogObjectiveFailure(state, n, ": Cannot generate structure.");
        return false;
    }
    if (type == 19)
        return GenerateScenarioObjective(stage);
    if (type == 26 || type == 27 || type > 29) {
        LogObjectiveFailure(state, n, ": Invalid objective type.");
        return false;
    }
    return true; // nothing to place
}

bool GenerateObjectives(QuestGenerationAttempt_t& attempt) {
    // The entities are placed as secondary objectives after the objectives: they stand in the
    // world as the objectives' parts do, only no player counts them.
    for (const std::vector<QuestObjective*>* list : {&attempt.quest->objectives, &attempt.quest->entities})
        for (const QuestObjective* objective : *list) {
            if (!objective || !GenerateObjective(attempt, *objective))
                return false;
            // An objective that ends a phase leaves the ids of the quest before it in the hub's
            // registry, under the key the hub's own spawns are filed by.
            if (DecodeFlagWord(*objective).first && attempt.currentHub) {
                std::set<uint64_t>& registered = attempt.hubRegistry[{uint64_t(*attempt.currentHub), 0}];
                for (const uint64_t id : PredecessorIds(attempt, objective->decisionBranches, uint16_t(objective->index)))
                    registered.insert(id);
            }
            MakePendingChanges(attempt);
        }
    return true;
}

namespace {

/// The part an ending of kinds 0 to 4 takes over; null when it does not exist (yet).
const GeneratedQuestPart_t* TakenOverPart(const QuestGenerationAttempt_t& attempt, const QuestEnd& end,
                                          QuestPartSource_t& source) {
    const uint64_t own = attempt.state.questId;
    uint64_t quest = own;
    if (const auto* other = dynamic_cast<const QuestEndAtOtherQuest*>(&end); other && other->otherQuestId != QuestEndAtOtherQuest::kNone)
        quest = other->otherQuestId;
    source.questId = quest;
    switch (end.GetType()) {
    case QUESTEND_SAME_AS_START:
        source.questId = own;
        [[fallthrough]];
    case QUESTEND_FROM_QUEST_START:
        source.kind = uint8_t(EQuestPartKind::Start);
        source.index = 0;
        return ResolveQuestPartReference(attempt, 0, 0, source.questId);
    case QUESTEND_FROM_QUEST_END: {
        const auto& e = static_cast<const QuestEndFromQuestEnd&>(end);
        source.kind = uint8_t(EQuestPartKind::End);
        source.index = uint16_t(e.decisionBranch);
        return ResolveQuestPartReference(attempt, 2, source.index, quest);
    }
    case QUESTEND_FROM_QUEST_OBJECTIVE:
    case QUESTEND_FROM_QUEST_ENTITY: {
        const auto& e = static_cast<const QuestEndFromQuestObjective&>(end);
        const bool entity = end.GetType() == QUESTEND_FROM_QUEST_ENTITY;
        source.kind = uint8_t(entity ? EQuestPartKind::Entity : EQuestPartKind::Objective);
        source.index = uint16_t(e.index);
        return ResolveQuestPartReference(attempt, entity ? 4 : 1, source.index, quest);
    }
    default: return nullptr;
    }
}

/// Records the end part `index` over `part` (flag word 0x10002) and registers it.
void RecordEndPart(QuestGenerationState_t& state, uint16_t index, const GeneratedQuestPart_t& part,
                   const QuestPartSource_t& source, const std::set<uint64_t>& ids) {
    GeneratedQuest::QuestObjective_t entity = part.entity;
    SetEntityFlags(entity, 0x10002);
    entity.objective = index;
    PlanetTerrainQuestSpawnDesc_t data = NewQuestSpawnDesc(ids, state.serialCounter);
    data.isEnd = true;
    data.sourceType = 1;
    data.source = source;
    data.source.sourceType = part.data.sourceType;
    data.source.serialId = part.data.serialId;
    data.needed = part.data.needed;
    data.maximum = part.data.maximum;
    data.spawns = part.data.spawns;
    AddGeneratedPart(state, entity, data);
    RegisterLastPart(state, state.ownPartIndex, true);
}

} // namespace

void GenerateEndings(QuestGenerationAttempt_t& attempt) {
    QuestGenerationState_t& state = attempt.state;
    const Quest& quest = *attempt.quest;
    std::set<uint16_t> all;
    std::vector<uint16_t> list;
    for (size_t i = 0; i < quest.ends.size() && i < 0xFFFF; ++i) {
        all.insert(uint16_t(i));
        list.push_back(uint16_t(i));
    }
    while (attempt.generatedEndings != all && !list.empty()) {
        const uint16_t index = GetRandomElementFromVector(list, state.engine);
        if (attempt.generatedEndings.contains(index) || !quest.ends[index])
            continue;
        const QuestEnd& end = *quest.ends[index];
        const std::set<uint64_t> ids = PredecessorIds(attempt, end.decisionBranches, 0xFFFF);
        bool generated = false;
        switch (end.GetType()) {
        case QUESTEND_SAME_AS_START:
        case QUESTEND_FROM_QUEST_START:
        case QUESTEND_FROM_QUEST_END:
        case QUESTEND_FROM_QUEST_OBJECTIVE:
        case QUESTEND_FROM_QUEST_ENTITY: {
            QuestPartSource_t source;
            if (const GeneratedQuestPart_t* part = TakenOverPart(attempt, end, source)) {
                const GeneratedQuestPart_t copy = *part; // the parts list grows below
                RecordEndPart(state, index, copy, source, ids);
                generated = true;
            }
            break;
        }
        case QUESTEND_NPC:
        case QUESTEND_NPC_TERRAIN_OBJECT: {
            QuestEndingStageContext_t stage{attempt, end, index, {}, {}};
            stage.ids = ids;
            stage.idsB = Without(attempt.earlierIds, ids);
            generated = end.GetType() == QUESTEND_NPC ? GenerateNpcEnding(stage) : GenerateStructureEnding(stage);
            break;
        }
        default: break;
        }
        if (!generated)
            continue;
        if (FindReferencedPart(state, uint8_t(EQuestPartKind::End), index, state.questId) == nullptr) {
            LogGenerationFailure(state, "Unexpected error.");
            return;
        }
        attempt.generatedEndings.insert(index);
    }
}
