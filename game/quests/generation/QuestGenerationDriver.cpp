/*
 * Runs one attempt at generating a quest: it fixes a reference position, places the start, then
 * generates objectives and endings, and succeeds only when all of the quest's endings exist. The
 * steps share the attempt's generation state, where each finished part is added for later steps to
 * refer to. The retry flag tells the caller whether a failure came early enough for another start
 * candidate to help. Part references are resolved against earlier quests' registered parts first,
 * then against this quest's own.
 */
#include "game/quests/generation/QuestGenerationDriver.h"

#include <algorithm>
#include <exception>
#include <string>

#include "core/Log.h"
#include "game/quests/Quest.h"
#include "game/quests/QuestParts.h"
#include "game/quests/generation/GeneratedPartRegistry.h"
#include "game/quests/generation/QuestEntityLookup.h"
#include "game/quests/generation/QuestPlacementChecks.h"

const QuestEntityLookup_t& EntityLookupOf(const QuestGenerationAttempt_t& attempt) {
    return attempt.lookup ? *attempt.lookup : DefaultQuestEntityLookup();
}

void LogGenerationFailure(const QuestGenerationState_t& state, std::string_view reason) {
    if (state.debug)
        Log(LOGFILE_ERROR, LOG_DEBUG, "Failed to generate quest ", state.questId, ": ", reason);
}

void LogGenerationProgress(const QuestGenerationState_t& state, std::string_view progress) {
    if (state.debug)
        Log(LOGFILE_ERROR, LOG_DEBUG, "Generating quest ", state.questId, ": ", progress);
}

void LogObjectiveFailure(const QuestGenerationState_t& state, uint64_t index, std::string_view rest) {
    // The flag is tested here as well, so the message is not put together for quests that would
    // not log it.
    if (state.debug)
        LogGenerationFailure(state, "Cannot generate quest objective " + std::to_string(index) + std::string(rest));
}

namespace {

// Start parts carry no index of their own, so they match index 0 only; the other kinds match on
// the objective number stored in the entity. A kind outside the enum matches nothing.
bool IsPartOfKind(const GeneratedQuestPart_t& part, uint8_t kind, uint16_t index) {
    const PlanetTerrainQuestSpawnDesc_t& d = part.data;
    switch (EQuestPartKind(kind)) {
    case EQuestPartKind::Start: return d.isStart && index == 0;
    case EQuestPartKind::End: return d.isEnd && part.entity.objective == index;
    case EQuestPartKind::Objective: return d.isObjective && part.entity.objective == index;
    case EQuestPartKind::Phasing: return d.isPhasing && part.entity.objective == index;
    case EQuestPartKind::Entity: return d.isEntity && part.entity.objective == index;
    }
    return false;
}

} // namespace

// Returns null when nothing matches. The pointer leads into the registry or into state.parts, so
// it must not be kept while parts are being added to that list.
const GeneratedQuestPart_t* ResolveQuestPartReference(const QuestGenerationAttempt_t& attempt, uint32_t kind,
                                                      uint16_t index, uint64_t questId) {
    const QuestGenerationState_t& state = attempt.state;
    const bool own = questId == ~uint64_t(0) || questId == state.questId;
    const uint64_t quest = own ? state.questId : questId;
    // Phasing is the preset, so kind 3 and any number the switch does not list are both looked up
    // as phasing parts.
    uint8_t partKind = uint8_t(EQuestPartKind::Phasing);
    switch (kind) {
    case 0:
        partKind = uint8_t(EQuestPartKind::Start);
        index = 0;
        break;
    case 1: partKind = uint8_t(EQuestPartKind::Objective); break;
    case 2: partKind = uint8_t(EQuestPartKind::End); break;
    case 4: partKind = uint8_t(EQuestPartKind::Entity); break;
    default: break;
    }
    // The registry of earlier quests first, then (for this quest) its own parts.
    const auto lookup = [&](uint8_t k, uint16_t i, uint64_t q, bool ownQuest) -> std::pair<const GeneratedQuestPart_t*,
                                                                                          const QuestPartSource_t*> {
        if (const auto found = state.partRegistry.find({k, i, q}); found != state.partRegistry.end())
            return {&found->second.part, &found->second.source};
        if (!ownQuest)
            return {nullptr, nullptr};
        // An index entry's second value is a position in state.parts; one past the end of that
        // list is passed over and the search goes on.
        for (const QuestPartIndex_t* partIndex : {&state.ownPartIndex, &state.addedPartIndex})
            if (const auto found = partIndex->find({k, i}); found != partIndex->end() &&
                                                            found->second.second < state.parts.size())
                return {&state.parts[found->second.second], &found->second.first};
        // A part that is never registered (a communicator start has no place to be found at)
        // is still one of this quest's parts: an end at it is handed in the same way.
        for (const GeneratedQuestPart_t& p : state.parts)
            if (p.data.sourceType > 2 && IsPartOfKind(p, k, i))
                return {&p, nullptr};
        return {nullptr, nullptr};
    };
    auto [part, source] = lookup(partKind, index, quest, own);
    if (!part)
        return nullptr;
    if (part->data.sourceType == 1) {
        // A part that takes over another: follow it once, not further.
        const QuestPartSource_t& next = part->data.source;
        // The source names its own quest, so ownership is worked out anew: an earlier quest's part
        // may point elsewhere than the quest first asked for. If the target is not found the
        // result is null, not the part that pointed to it.
        const bool nextOwn = next.questId == ~uint64_t(0) || next.questId == state.questId;
        return lookup(next.kind, next.index, nextOwn ? state.questId : next.questId, nextOwn).first;
    }
    (void)source;
    return part;
}

void MakeQuestInstances(QuestGenerationState_t& state, const Quest& quest) {
    if (state.instanceIds.empty())
        return;
    // The count comes from the quest data: a few instances make sense, thousands only cost.
    const uint32_t count = std::clamp<uint32_t>(quest.instanceCount, 1, kMaxQuestInstances);
    // Position 0 is the lowest existing id and new ids are numbered above the highest, so none
    // collides. With ids 7 and 12 and a count of 3, the list becomes 7, 13, 14.
    std::vector<uint64_t> ids{*state.instanceIds.begin()};
    while (ids.size() < count) {
        const uint64_t next = *state.instanceIds.rbegin() + 1;
        state.instanceIds.insert(next);
        ids.push_back(next);
    }
    // Links name positions in this list, not ids: with ids 7, 8, 9 a link from 0 to 2 enters 9
    // under 7. Positions beyond the clamped count and links from an instance to itself are
    // dropped.
    for (const Quest::InstanceLink_t& link : quest.instanceLinks)
        if (link.from < ids.size() && link.to < ids.size() && link.from != link.to)
            (link.marked ? state.linkGraphB : state.linkGraphA)[ids[link.from]].insert(ids[link.to]);
}

namespace {

/// Steps 1 to 12; what throws is the caller's.
bool RunAttempt(QuestGenerationAttempt_t& attempt) {
    QuestGenerationState_t& state = attempt.state;
    const Quest& quest = *attempt.quest;
    // 1.
    attempt.retry = 1;
    // The first area supplies the origin and the lowest instance id starts the numbering, so
    // neither may be missing. Every return up to the end of step 8 leaves retry at 1.
    if (state.instanceIds.empty() || state.areas.empty() || !state.areas.front())
        return false;
    // 2.
    attempt.variations = XOrShift_RNG_64(state.engine());
    // 3. The reference position of the searches: the start's first spawn point, else the
    // area's origin.
    const QuestAreaGrid_t& area = *state.areas.front();
    GeneratedQuest::QuestObjective_t reference;
    SetEntityFlags(reference, 0x10001);
    reference.position = {area.origin.x, 0, area.origin.y};
    if (!attempt.start.spawns.empty()) {
        const QuestSpawnPoint_t& first = attempt.start.spawns.front();
        // Spawn x and z are relative to the area's origin, but y is taken as it is. With origin
        // (800, 1600), a spawn at (12, 40, 5) gives (812, 40, 1605).
        reference.position = {area.origin.x + first.x, first.y, area.origin.y + first.z};
        reference.size = {first.sizeX, first.sizeY, first.sizeZ};
    }
    state.reference = reference;
    // 4.
    ChooseQuestHubs(state, quest.hubs, attempt.hubAssignments, attempt.currentHub, attempt.hubSeed);
    // 5. A failure here leaves the retry flag set: another start candidate may do.
    QuestStartStage_t stage{attempt.start,
                            attempt.variations,
                            attempt.hubRegistry,
                            attempt.generatedStructures,
                            attempt.lookup ? *attempt.lookup : DefaultQuestEntityLookup(),
                            [](uint64_t id) -> const Quest* { return Quest::GetQuest(id).get(); },
                            {}};
    QuestStartResult_t result;
    if (!GenerateQuestStart(state, stage, result))
        return false;
    // 6. A start with a place keeps the quest's spacing to its earlier instances.
    if (result.hasPosition) {
        // Replaces the provisional reference from step 3 with the place the start really got; the
        // size set there stays.
        state.reference.position = result.position;
        if (!CheckDistanceRequirements(state, uint8_t(EQuestPartKind::Start), 0, {}, result.position, result.box,
                                       nullptr))
            return false;
    }
    // Must be set before the part is added, because IsPartOfKind recognises a start by this flag
    // alone.
    result.part.data.isStart = true;
    AddGeneratedPart(state, result.part.entity, result.part.data);
    RegisterLastPart(state, state.ownPartIndex, true);
    // 7. Several instances of the quest number on from the attempt's id.
    if (quest.CheckGenerationFlags()) {
        MakeQuestInstances(state, quest);
        attempt.runningIds.insert(state.instanceIds.begin(), state.instanceIds.end());
    }
    // 8.
    MakePendingChanges(attempt);
    LinkAllParts(state);
    // The start now stands, so later failures, exceptions included, report that no other start
    // candidate should be tried.
    attempt.retry = 0;
    // 9.
    if (!GenerateObjectives(attempt))
        return false;
    // 10.
    GenerateEndings(attempt);
    // 11.
    std::set<uint16_t> endings;
    // GenerateEndings returns no verdict, so its result is judged here: with three ends,
    // generatedEndings must be exactly {0, 1, 2}. A missing ending fails the attempt even if the
    // others were made.
    for (size_t i = 0; i < quest.ends.size(); ++i)
        endings.insert(uint16_t(i));
    if (attempt.generatedEndings != endings) {
        LogGenerationFailure(state, "Cannot generate all endings.");
        return false;
    }
    // Changes still pending after step 8 get a second try now that objectives and endings exist
    // and are linked. Only at this point does an unfinished change fail the attempt.
    if (quest.CheckGenerationFlags()) {
        attempt.earlierIds.insert(state.instanceIds.begin(), state.instanceIds.end());
        LinkAllParts(state);
        MakePendingChanges(attempt);
        if (!AllChangesDone(attempt)) {
            LogGenerationFailure(state, "Cannot generate phasing changes.");
            return false;
        }
    }
    // 12.
    if (state.debug)
        Log(LOGFILE_ERROR, LOG_DEBUG, "Quest ", state.questId, " successfully generated.");
    return true;
}

} // namespace

bool GenerateQuestInBigChunk(QuestGenerationAttempt_t& attempt) {
    // Without a quest another start would fail in the same way, so retry is cleared.
    if (!attempt.quest) {
        attempt.retry = 0;
        return false;
    }
    // An exception becomes an ordinary failure with retry as RunAttempt last set it. Nothing is
    // rolled back here: parts and ids added before the throw remain in the attempt's state.
    try {
        return RunAttempt(attempt);
    } catch (const std::exception& e) {
        Log(LOGFILE_ERROR, LOG_ERROR, "Failed to generate quest ", attempt.state.questId, ": ", e.what());
    } catch (...) {
        Log(LOGFILE_ERROR, LOG_ERROR, "Failed to generate quest ", attempt.state.questId, ": unknown error.");
    }
    return false;
}
