/*
 * Answers what NPCs, movement, item use and crafting ask about quests, and passes their events on
 * to the quest progress code. A generated quest is first resolved to its definition; where
 * progress matters, the player's stored bytes are then evaluated against that definition and the
 * answer is read from the resulting view. Ids that do not resolve give an empty or negative
 * answer, or leave things unchanged. Code that reads a player's quest state expects the caller to
 * hold that player's mutex. The state kept here is a cache of quest definitions for NPCs, guarded
 * by its own lock.
 */
#include "game/quests/QuestProgressRuntime.h"

#include <algorithm>

#include "game/quests/PlayerQuestProgress.h"
#include "game/quests/Quest.h"
#include "game/quests/QuestAreas.h"
#include "game/quests/QuestEnd.h"
#include "game/quests/QuestEnds.h"
#include "game/quests/QuestProgressView.h"
#include "game/quests/QuestRegistry.h"
#include "quests/PlayerQuestState.h"
#include "rules/Ability.h"
#include "items/InventoryItem.h"
#include "quests/GeneratedQuest.h"
#include "terrain/TerrainGeometry.h"
#include "terrain/TerrainHandle.h"
#include "universe/SpaceObject.h"
#include "world/npcs/Npc.h"
#include "world/players/AtomicPlayerActions.h"
#include "world/players/PlayerHandle.h"
#include "world/players/PlayerLock.h"
#include "world/players/PlayerRecordAccess.h"

namespace {

using PlayerQuestProgress::DefinitionOf;
using PlayerQuestProgress::FindGeneratedQuest;

// The player's own entry of a generated quest of this server.
const AcceptedQuest_t* OwnEntry(const Player_t& player, uint64_t generatedId) REQUIRES_SHARED(PlayerMutex(player)) {
    const PlayerQuestState_t& quests = QuestStateOf(player);
    return quests.FindAcceptedQuest({generatedId, quests.GetQuestSourceId()});
}

// The generated quest of `generatedId` under the player's own source, with its definition.
SharedPointer<const Quest> OwnDefinition(const Player_t& player, uint64_t generatedId, const GeneratedQuest** generated)
    REQUIRES_SHARED(PlayerMutex(player)) {
    const GeneratedQuest* quest = FindGeneratedQuest(player, {generatedId, QuestStateOf(player).GetQuestSourceId()});
    // Written before the definition is resolved, so the caller can get a generated quest together
    // with an empty definition. It is null when the player has no such quest.
    if (generated)
        *generated = quest;
    return quest ? DefinitionOf(*quest) : SharedPointer<const Quest>();
}

bool IsKillKind(uint32_t type) { return type == QUESTOBJECTIVE_KILL_NPCS || type == QUESTOBJECTIVE_KILL_NPCS_TERRAIN_OBJECT; }

} // namespace

// Adds up how many items of `stack` the active objectives still miss, or one objective when
// `objective` is given. The flag is false when the quest cannot be resolved, and 0xFFFF is then
// not a count. With the flag true, the number is the sum, capped at 0xFFFF.
std::pair<uint16_t, bool> QuestProgressRuntime::GetNumQuestItemsToBeStored(const Player_t& player, uint64_t questId,
                                                                          uint64_t sourceId,
                                                                          std::optional<uint16_t> objective,
                                                                          const InventoryItem_t& stack) {
    PlayerMutex(player).AssertHeld();
    const QuestID_t key{questId, sourceId};
    const GeneratedQuest* generated = FindGeneratedQuest(player, key);
    const SharedPointer<const Quest> quest = generated ? DefinitionOf(*generated) : SharedPointer<const Quest>();
    if (!quest)
        return {0xFFFF, false};

    const AcceptedQuest_t* entry = QuestStateOf(player).FindAcceptedQuest(key);
    // 0xFF marks a missing entry; `progressing` checks the entry itself as well, so the marker is
    // not taken for a real state.
    const uint8_t state = entry ? entry->GetState() : 0xFF;
    const bool progressing = entry && (state == 0 || state == 4 || state == 6 || state == 7 || state == 9);
    std::vector<uint8_t> fresh;
    // A quest not in progress can still ask for items if the player could accept it now. It is
    // then judged by the bytes it would start with. A request for one particular objective gives 0
    // here, as does a completed quest.
    if (!progressing) {
        if (objective || (entry && state == PlayerQuestProgress::QuestCompleted))
            return {0, true};
        if (PlayerQuestProgress::CanAcceptQuest(player, *generated, *quest, sourceId) != 0)
            return {0, true};
        fresh = quest->InitialProgress();
    }
    // A reference, not a copy: `fresh` is declared outside the branch so that it lives as long as
    // the evaluation needs it.
    const std::vector<uint8_t>& progress = progressing ? entry->progress : fresh;
    // Quests not yet accepted and states 0 and 4 are held to the strict activity test; states 6, 7
    // and 9 use the looser one.
    const bool strict = !progressing || state == 0 || state == 4;
    const QuestProgressView_t view = Quest::EvaluateProgress(player, quest, key, progress);
    uint64_t sum = 0;
    for (size_t i = 0; i < quest->objectives.size(); ++i) {
        const QuestObjective& o = *quest->objectives[i];
        // Stopping at the first higher index relies on the objectives being sorted by index.
        if (objective && o.index > *objective)
            break;
        if ((objective && o.index != *objective) || !o.IsActive(view, strict))
            continue;
        // An objective that passes just the looser test is treated as holding nothing, so its
        // whole need is counted, whatever progress the view shows.
        const uint16_t held = o.IsActive(view, true) ? view.objectiveProgress[i].first : 0;
        sum += o.GetMissingItemCount(key, held, stack);
    }
    // Capped before narrowing: a sum of 70000 gives 65535, where a plain cast would wrap to 4464.
    return {uint16_t(std::min<uint64_t>(sum, 0xFFFF)), true};
}

// Works on the generated quest alone, without a player, so it needs no player lock. `objective` is
// a position in the objective list, and one past the end gives false.
bool QuestProgressRuntime::IsSingleKillObjective(uint64_t generatedId, uint16_t objective) {
    const GeneratedQuest* generated = Quest::GetGeneratedQuest(generatedId);
    const SharedPointer<const Quest> quest = generated ? DefinitionOf(*generated) : SharedPointer<const Quest>();
    if (!quest || objective >= quest->objectives.size())
        return false;
    const QuestObjective& o = *quest->objectives[objective];
    return IsKillKind(o.GetType()) && o.IsSingleCount();
}

// True while the accepted quest is open, the objective is active and its count is not reached. The
// range check on `objective` also covers the view, which holds one result per objective.
bool QuestProgressRuntime::NeedsObjective(Player_t& player, uint64_t generatedId, uint16_t objective) {
    PlayerMutex(player).AssertHeld();
    const AcceptedQuest_t* entry = OwnEntry(player, generatedId);
    bool active = false;
    if (!entry || !entry->IsStateOpen(active))
        return false;
    const SharedPointer<const Quest> quest = OwnDefinition(player, generatedId, nullptr);
    if (!quest || objective >= quest->objectives.size())
        return false;
    const QuestProgressView_t view = Quest::EvaluateProgress(player, quest, entry->key, entry->progress);
    const auto [done, needed] = view.objectiveProgress[objective];
    // `active`, filled in by IsStateOpen, doubles as the strictness of the objective's activity
    // test.
    return quest->objectives[objective]->IsActive(view, active) && done < needed;
}

// Looks at the entry alone, so the answer does not depend on whether the definition can still be
// resolved.
bool QuestProgressRuntime::HasActiveQuest(Player_t& player, uint64_t generatedId) {
    PlayerMutex(player).AssertHeld();
    const AcceptedQuest_t* entry = OwnEntry(player, generatedId);
    return entry && entry->IsStateActive();
}

std::vector<uint64_t> QuestProgressRuntime::GetLinkedQuests(uint64_t generatedId, uint16_t roleFlag, uint16_t index) {
    return Quest::GetUniqueFollowUpQuests(generatedId, roleFlag, index);
}

std::optional<uint64_t> QuestProgressRuntime::GetDefinitionId(uint64_t generatedId) {
    uint64_t questId = 0;
    if (!QuestRegistry::QuestIdOf(generatedId, questId))
        return std::nullopt;
    return questId;
}

// Builds the NPC view of a definition on first request and returns the same object afterwards;
// later changes to the quest do not reach it. The pointer is used after the lock is released, so
// an entry must not be removed or replaced while callers may hold it.
const NpcQuestDefinition_t* QuestProgressRuntime::GetDefinition(uint64_t definitionId) {
    // Resolved before the lock is taken, so an unknown id leaves no empty slot in the cache and
    // the quest lookup never runs under definitionsLock_.
    const SharedPointer<Quest> quest = Quest::GetQuest(definitionId);
    if (!quest)
        return nullptr;
    LOCK held(definitionsLock_);
    // The slot is created and filled under the same lock, so two threads asking at once cannot
    // both build the entry.
    std::unique_ptr<NpcQuestDefinition_t>& kept = definitions_[definitionId];
    if (!kept) {
        kept = std::make_unique<NpcQuestDefinition_t>();
        kept->followUpWithRumor = quest->followUpWithRumor;
        kept->rumorRangeSquared = quest->maxRumorDistanceSquared4; // (2 d)^2: half-block cells
        kept->tags = quest->rumorTypes;
        kept->linkedQuests.insert(quest->followUpQuests.begin(), quest->followUpQuests.end());
        kept->objectiveCount = uint32_t(quest->objectives.size());
    }
    return kept.get();
}

std::vector<NpcPlacedQuest_t> QuestProgressRuntime::GetPlacedQuestsNear(const Terrain& terrain, VECTOR2<int64_t> centre) {
    std::vector<NpcPlacedQuest_t> placed;
    for (const CoarseAreaRecord_t& record : FindCoarseAreaEntries(terrain, centre.x, centre.y))
        placed.push_back({record.generatedId, {record.x, record.z}, record.sizeX, record.sizeZ});
    return placed;
}

std::optional<NpcAcceptedQuest_t> QuestProgressRuntime::FindAcceptedQuest(Player_t& player, uint64_t generatedId) {
    PlayerMutex(player).AssertHeld();
    const AcceptedQuest_t* entry = OwnEntry(player, generatedId);
    if (!entry)
        return std::nullopt;
    // The state is given twice: as GetState() reports it, and whole, because the bits above the
    // low byte can carry the end branch.
    return NpcAcceptedQuest_t{entry->GetState(), uint32_t(entry->state), entry->progress};
}

// Takes the id of a definition, not of a generated quest, so completing any quest generated from
// that definition counts.
bool QuestProgressRuntime::HasCompletedQuest(Player_t& player, uint64_t definitionId) {
    PlayerMutex(player).AssertHeld();
    return QuestStateOf(player).completedQuests.contains(definitionId);
}

// An empty set gives false.
bool QuestProgressRuntime::HasCompletedAnyQuest(Player_t& player, const std::set<uint64_t>& definitionIds) {
    PlayerMutex(player).AssertHeld();
    const std::set<uint64_t>& completed = QuestStateOf(player).completedQuests;
    return std::any_of(definitionIds.begin(), definitionIds.end(), [&](uint64_t id) { return completed.contains(id); });
}

void QuestProgressRuntime::SendQuestProgress(const SharedPointer<Player_t>& player, uint64_t generatedId) {
    PlayerMutex(*player).AssertHeld();
    const uint64_t source = QuestStateOf(*player).GetQuestSourceId();
    if (const GeneratedQuest* generated = FindGeneratedQuest(*player, {generatedId, source}))
        PlayerQuestProgress::SendQuestProgress(player, *generated, source, false);
}

// Works from the progress in `accepted`, not from the player's current entry. The view and the
// offset must come from these same bytes, or the objective would read another one's part.
void QuestProgressRuntime::ApplyObjectiveChange(const SharedPointer<NPC_t>& npc, const SharedPointer<Player_t>& player,
                                                uint64_t generatedId, uint16_t objective,
                                                const NpcAcceptedQuest_t& accepted) {
    PlayerMutex(*player).AssertHeld();
    const SharedPointer<const Quest> quest = OwnDefinition(*player, generatedId, nullptr);
    if (!quest || objective >= quest->objectives.size())
        return;
    const QuestID_t key{generatedId, QuestStateOf(*player).GetQuestSourceId()};
    const QuestProgressView_t view = Quest::EvaluateProgress(*player, quest, key, accepted.progress);
    const uint64_t offset = quest->ProgressOffsets(accepted.progress)[objective];
    const Network::CBuffer_t span = offset < accepted.progress.size()
                                        ? Network::CBuffer_t(accepted.progress.data() + offset, accepted.progress.size() - offset)
                                        : Network::CBuffer_t();
    // Described, not lived: the change is filed without telling and without a text.
    quest->objectives[objective]->UpdateNpcChanges(span, view, accepted.state == PlayerQuestProgress::QuestCompleted,
                                                   player, npc, false, false);
}

// Needs both the quest's definition and the player's entry. The NPC must also match an end of the
// completed branch; otherwise no change is made.
void QuestProgressRuntime::ApplyCompletionChange(const SharedPointer<NPC_t>& npc, const SharedPointer<Player_t>& player,
                                                 uint64_t generatedId) {
    PlayerMutex(*player).AssertHeld();
    npc->GetMutex().AssertHeldShared(); // the host's callers hold both; its interface cannot name them
    const SharedPointer<const Quest> quest = OwnDefinition(*player, generatedId, nullptr);
    const AcceptedQuest_t* entry = OwnEntry(*player, generatedId);
    if (!quest || !entry)
        return;
    const QuestProgressView_t view = Quest::EvaluateProgress(*player, quest, entry->key, entry->progress);
    // The completed state keeps the end branch the quest was completed at above its low byte.
    const uint16_t branch = uint16_t(entry->state >> 8);
    // The leading `::` picks the free function; without it the name would find this method.
    if (const QuestEnd* end = FindCompletedEnd(*quest, branch, view, *npc))
        ::ApplyCompletionChange(*end, npc, player, false);
}

std::optional<QuestMovementRuntime::MovementQuest_t> QuestProgressRuntime::FindQuest(uint64_t generatedId) {
    const GeneratedQuest* generated = Quest::GetGeneratedQuest(generatedId);
    const SharedPointer<const Quest> quest = generated ? DefinitionOf(*generated) : SharedPointer<const Quest>();
    if (!quest)
        return std::nullopt;
    // The second value of the answer is true when no objective makes progress while the player is
    // inside an area, which includes a quest without objectives.
    const bool areaProgress = std::any_of(quest->objectives.begin(), quest->objectives.end(), [](const QuestObjective* o) {
        return (o->flags & ObjectiveProgressWhileInArea) != 0;
    });
    return MovementQuest_t{quest->id, !areaProgress};
}

uint64_t QuestProgressRuntime::GetQuestSourceId(const Player_t& player) REQUIRES_SHARED(PlayerMutex(player)) {
    return QuestStateOf(player).GetQuestSourceId();
}

// Adapts the caller's hook, which takes just an objective index, to the fuller callback of the
// progress code. The hook is captured by reference, so the callback must not be kept beyond this
// call.
void QuestProgressRuntime::AddQuestProgress(Player_t& player, const QuestID_t& key, const ObjectiveHook& hook,
                                            ActionParts& actions) {
    PlayerMutex(player).AssertHeld();
    const GeneratedQuest* generated = FindGeneratedQuest(player, key);
    if (!generated)
        return;
    const SharedPointer<const Quest> quest = DefinitionOf(*generated);
    PlayerQuestProgress::AddQuestProgress(
        HandleOf(player), *generated, key.sourceId, quest,
        [&hook](const SharedPointer<Player_t>&, const QuestObjective::ResizeableBuffer&, AcceptedQuest_t&, const Quest&,
                const QuestObjective& objective, QuestObjectiveProgress_t) { return hook(uint16_t(objective.index)); },
        actions);
}

std::vector<QuestMovementRuntime::Area_t> QuestProgressRuntime::GetAreas(const SpaceLocationKey& location, int64_t x,
                                                                         int64_t z) {
    // Most terrains hold no quest area: the terrain is looked up (outside the registry's lock)
    // only for one that does.
    if (!HasFineAreaEntries(location))
        return {};
    const SharedPointer<Terrain> terrain = SpaceObjectWithTerrain::GetTerrainOfLocation(location);
    // Without a terrain, cells are compared as they are; with one, they are wrapped to its
    // geometry so that areas across its edge are still found.
    auto wrap = [&terrain](int64_t cx, int64_t cz) {
        return terrain ? TerrainGeometry::WrapCell2D(*terrain, cx, cz) : VECTOR2<int64_t>{cx, cz};
    };
    std::vector<Area_t> areas;
    for (const FineAreaRecord_t& record : FindFineAreaEntries(location, wrap, x, z))
        areas.push_back({record.position, record.size, record.generatedId});
    return areas;
}

void QuestProgressRuntime::UpdateQuestObjectiveProgress(Player_t& player, const QuestID_t& key, ActionParts& actions) {
    PlayerMutex(player).AssertHeld();
    const GeneratedQuest* generated = FindGeneratedQuest(player, key);
    const SharedPointer<const Quest> quest = generated ? DefinitionOf(*generated) : SharedPointer<const Quest>();
    // A resolved definition implies a generated quest, so this one check also covers the
    // dereference of `generated`.
    if (quest)
        PlayerQuestProgress::UpdateQuestObjectiveProgress(HandleOf(player), *generated, key.sourceId, *quest,
                                                          actions);
}

// Item and count are captured by value and offered to the objectives that the walk visits; what
// follows from it is collected in `parts`.
void QuestProgressRuntime::ItemCrafted(const SharedPointer<Player_t>& player, uint64_t itemId, uint16_t count,
                                       std::vector<std::unique_ptr<AtomicPlayerActionPart>>& parts) {
    PlayerQuestProgress::ForEachAcceptedQuest(
        player,
        [itemId, count](const SharedPointer<Player_t>&, const QuestObjective::ResizeableBuffer& progress, AcceptedQuest_t&,
                        const Quest&, const QuestObjective& objective,
                        QuestObjectiveProgress_t) { return objective.ItemCrafted(progress, itemId, count); },
        parts);
}

// No value means the quest is unknown or does not grant the item; an empty list means it is
// granted without naming objectives. The first grant of the item decides.
std::optional<std::vector<uint16_t>> QuestProgressRuntime::QuestItemObjectives(uint64_t generatedId, uint64_t itemId) {
    const GeneratedQuest* generated = Quest::GetGeneratedQuest(generatedId);
    const SharedPointer<const Quest> quest = generated ? DefinitionOf(*generated) : SharedPointer<const Quest>();
    if (quest)
        for (const Quest::ItemGrant_t& grant : quest->itemGrants)
            if (grant.itemId == itemId)
                return std::vector<uint16_t>(grant.objectives.begin(), grant.objectives.end());
    return std::nullopt;
}

// Lets the objective with the given index handle the use and write to the stored progress. If the
// quest is not accepted or has no such objective, the default answer is returned.
QuestItemUseHost::Answer_t QuestProgressRuntime::ItemUsed(Player_t& player, const QuestID_t& key, uint16_t objective,
                                                          const SharedPointer<Terrain>& terrain,
                                                          bool askAbility) {
    PlayerMutex(player).AssertHeld();
    Answer_t answer;
    const GeneratedQuest* generated = FindGeneratedQuest(player, key);
    const SharedPointer<const Quest> quest = generated ? DefinitionOf(*generated) : SharedPointer<const Quest>();
    const auto entry = QuestStateOf(player).acceptedQuests.find(key);
    if (!quest || entry == QuestStateOf(player).acceptedQuests.end())
        return answer;
    std::vector<uint8_t>& progress = entry->second.progress;
    const std::vector<uint64_t> offsets = quest->ProgressOffsets(progress);
    for (size_t i = 0; i < quest->objectives.size(); ++i) {
        const QuestObjective& o = *quest->objectives[i];
        if (o.index != objective)
            continue;
        // The objective gets the whole vector with its offset, so it can change the size of its
        // part. That would outdate the later offsets, but the loop ends after this objective.
        const QuestObjective::ResizeableBuffer bytes{offsets[i], &progress};
        const int32_t used =
            o.ItemUsed(bytes, terrain.get(), player, generated, askAbility ? &answer.ability : nullptr, answer.consume);
        // Results outside the range from QuestItemUseCompleted to QuestItemUseNothing are reported
        // as already done instead of being cast to a value the enum lacks.
        answer.answer = used >= QuestItemUseCompleted && used <= QuestItemUseNothing ? EItemUsed(used)
                                                                                     : EItemUsed::AlreadyDone;
        break;
    }
    return answer;
}

// Collects first and marks afterwards, because marking gets the same quest state to write and must
// not disturb the walk over acceptedQuests. The shared pointers keep the definitions alive in
// between. Completed entries whose definition cannot be resolved are left out.
void QuestProgressRuntime::MarkCompletedQuests(Player_t& player) {
    PlayerMutex(player).AssertHeld();
    std::vector<SharedPointer<const Quest>> completed;
    for (const auto& [key, entry] : QuestStateOf(player).acceptedQuests) {
        if (entry.GetState() != PlayerQuestProgress::QuestCompleted)
            continue;
        if (const GeneratedQuest* generated = FindGeneratedQuest(player, key))
            if (SharedPointer<const Quest> quest = DefinitionOf(*generated))
                completed.push_back(std::move(quest));
    }
    for (const SharedPointer<const Quest>& quest : completed)
        PlayerQuestProgress::MarkQuestCompleted(QuestStateOf(player), *quest);
}
