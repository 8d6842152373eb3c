// The quest runtime's answers to visits, encounters, placed quest models, a player's position
// and named events: each runs the progress pass over the player's accepted quests.
#include "game/quests/QuestProgressRuntime.h"

#include <utility>

#include "core/JobManager.h"
#include "core/Mutex.h"
#include "core/PhaseSet.h"
#include "game/quests/LocationObjectives.h"
#include "game/quests/ModelObjectives.h"
#include "game/quests/PlayerQuestProgress.h"
#include "game/quests/Quest.h"
#include "game/quests/QuestEvents.h"
#include "game/quests/QuestProgressView.h"
#include "game/quests/VisitObjectives.h"
#include "items/InventoryItem.h"
#include "quests/GeneratedQuest.h"
#include "rules/Ability.h"
#include "terrain/TerrainHandle.h"
#include "terrain/TerrainRecords.h"
#include "terrain/TerrainBlocks.h"
#include "terrain/TerrainEdits.h"
#include "terrain/TerrainModel.h"
#include "world/players/AtomicPlayerActions.h"
#include "world/players/Player.h"

namespace {

using PlayerQuestProgress::DefinitionOf;
using PlayerQuestProgress::FindGeneratedQuest;
using Deferred_t = std::vector<std::function<void()>>;

// The model position keeps a narrower height, which is widened here for the block vector the
// objectives work with.
VECTOR3<int64_t> BlockPosition(const TerrainModelPosition_t& at) { return {at.x, int64_t(at.y), at.z}; }

// Runs the actions the objectives left for after the player's lock, as a job of their own.
void RunLater(Deferred_t deferred) {
    // No job is queued when there is nothing to do, which is the usual end of a use without
    // delayed effects.
    if (deferred.empty())
        return;
    // All actions go into one job and run one after the other, so their order in the list is kept.
    // Empty functions are skipped, since calling one would throw.
    JobManager::AddNewJob(EQueuePriority::Normal, SharedPointer<QueueJob>(new QueueJobLambda([run = std::move(deferred)] {
                              for (const std::function<void()>& action : run)
                                  if (action)
                                      action();
                          })));
}

// Shows the model activated to everyone: the model's state word takes the activation bits. The
// terrain's lock stripes are taken here, so this runs with no player lock held.
std::function<void()> ActivateLater(const SharedPointer<Terrain>& terrain, const TerrainModelPosition_t& position,
                                    PhaseSet_t phases, uint64_t instanceId) {
    // The captured shared pointer keeps the terrain alive until the job runs, and the position and
    // phases are copies, so nothing refers to the caller's stack.
    return [terrain, position, phases = std::move(phases), instanceId] {
        TerrainRecords::ModelInfo_t found;
        // The model is looked up anew because it may have been changed or removed between the use
        // and this job; if it is not found, nothing happens.
        if (!terrain || !TerrainBlocks::FindModelAt(*terrain, position, phases, instanceId, found))
            return;
        // The bits are added with a bitwise or to the state the model has at that moment, so other
        // bits of the state word survive.
        TerrainEdits::ChangeModelState(
            *terrain, found.position, found.desc, true,
            [](TerrainRecords::ModelDesc_t& model) { model.state |= kQuestModelActivatedBits; }, instanceId, true);
    };
}

// The quest items a use hands out go to the bags (what fits). Under the player's lock (also from
// the progress pass's callbacks, which the analysis does not follow).
void PlaceHandedOut(Player_t& player, std::vector<InventoryItem_t>& items, Player_t::ChangedSlots& changed,
                    Player_t::InventoryOriginals& originals) {
    player.GetMutex().AssertHeld();
    for (InventoryItem_t& stack : items)
        player.PlaceItemInInventory(stack, changed, &originals);
    // Emptying the list lets the next objective of the same use fill it again without handing
    // these items out twice. What did not fit in the bags is dropped with it.
    items.clear();
}

// Whether objective `index` of the player's quest `key` would take a use of the model now (any
// interaction type). Under the player's lock.
std::optional<SharedPointer<const Ability>> TakesModel(const SharedPointer<Player_t>& player, const QuestID_t& key,
                                                       const std::map<uint16_t, TerrainQuestSpawnInfo::NpcQuestInfo_t>& named,
                                                       QuestModelUse_t& use, bool anyType) {
    // The result has two levels: no value means that no objective takes the use, while a value
    // holding a null pointer means that one does but names no ability. Callers must test the
    // optional and the pointer separately.
    player->GetMutex().AssertHeld();
    const AcceptedQuest_t* entry = player->questState->FindAcceptedQuest(key);
    if (!entry || !entry->IsStateActive())
        return std::nullopt;
    const GeneratedQuest* generated = FindGeneratedQuest(*player, key);
    const SharedPointer<const Quest> quest = generated ? DefinitionOf(*generated) : SharedPointer<const Quest>();
    if (!quest)
        return std::nullopt;
    // The view answers which objectives are active, the offsets tell where each objective's bytes
    // begin in the quest's shared progress buffer.
    const QuestProgressView_t view = Quest::EvaluateProgress(*player, quest, key, entry->progress);
    const std::vector<uint64_t> offsets = quest->ProgressOffsets(entry->progress);
    // The only field written in the caller's struct; each quest tried overwrites it. The
    // interaction type is varied on a copy below.
    use.quest = key;
    for (const auto& [index, info] : named) {
        // The indices come from the model's data, so they are checked against the quest before
        // use.
        if (index >= quest->objectives.size() || !quest->objectives[index]->IsActive(view, true))
            continue;
        const QuestObjective& objective = *quest->objectives[index];
        // The objective sees the bytes from its own offset to the end of the buffer. With offsets
        // 0 and 4 and 6 bytes, objective 1 gets the last 2. An offset at or past the end gives an
        // empty buffer, so no pointer outside the data is formed.
        const Network::CBuffer_t span = offsets[index] < entry->progress.size()
                                            ? Network::CBuffer_t(entry->progress.data() + offsets[index],
                                                                 entry->progress.size() - offsets[index])
                                            : Network::CBuffer_t();
        // With anyType both ways of use are tried, otherwise only the one in `use`. The first
        // objective that accepts ends the search, and since the map is ordered, that is the one
        // with the lowest index.
        for (const uint32_t type : {uint32_t(QuestModelInteractionRegular), uint32_t(QuestModelInteractionStandOn)}) {
            if (!anyType && type != use.interactionType)
                continue;
            QuestModelUse_t asked = use;
            asked.interactionType = type;
            SharedPointer<const Ability> ability;
            bool used = false;
            if (objective.CanInteractWithModel(span, asked, ability, used))
                return ability;
        }
    }
    return std::nullopt;
}

} // namespace

void QuestProgressRuntime::SpaceObjectVisited(Player_t& player, const SpaceLocationKey& location, int32_t kind,
                                              uint64_t typeId, std::vector<std::unique_ptr<AtomicPlayerActionPart>>& parts) {
    // The objectives get the location's x and y with the kind and type id of the object; each one
    // decides by itself whether the visit counts, and its answer is the callback's result.
    const QuestVisitedObject_t visited{location.x, location.y, kind, typeId};
    PlayerQuestProgress::ForEachAcceptedQuest(
        player.SharedFromThis(),
        [&visited](const SharedPointer<Player_t>&, const QuestObjective::ResizeableBuffer& progress, AcceptedQuest_t&,
                   const Quest&, const QuestObjective& objective,
                   QuestObjectiveProgress_t) { return objective.SpaceObjectVisited(progress, visited); },
        parts);
}

bool QuestProgressRuntime::EncounterDefeated(Player_t& player, const std::string& name, AtomicPlayerActionParts& parts) {
    // Shared by all quests of the pass: one defeat counts for a single objective, even when
    // several ask for the same encounter.
    bool taken = false;
    PlayerQuestProgress::ForEachAcceptedQuest(
        player.SharedFromThis(),
        [&](const SharedPointer<Player_t>&, const QuestObjective::ResizeableBuffer& progress, AcceptedQuest_t&,
            const Quest&, const QuestObjective& objective, QuestObjectiveProgress_t) {
            // `taken` is tested first, so once an objective has counted the defeat the others are
            // not called and cannot write to their progress.
            if (taken || !objective.EncounterDefeated(progress, name))
                return false;
            taken = true;
            return true;
        },
        parts);
    return taken;
}

void QuestProgressRuntime::EncounterLootReceived(Player_t& player, const std::string& encounterKey, InventoryItem_t& stack,
                                                 AtomicPlayerActionParts& parts) {
    std::vector<InventoryItem_t> items;
    PlayerQuestProgress::ForEachAcceptedQuest(
        player.SharedFromThis(),
        [&](const SharedPointer<Player_t>&, const QuestObjective::ResizeableBuffer& progress, AcceptedQuest_t& entry,
            const Quest&, const QuestObjective& objective, QuestObjectiveProgress_t current) {
            // The offer goes to the first objective that takes it; the item, not the bytes, is
            // its progress.
            if (items.empty())
                objective.EncounterLootReceived(progress, encounterKey, entry.key, current, items);
            // False reports no progress, whatever the objective put into `items`.
            return false;
        },
        parts);
    // The stack is replaced by the first item offered; when no objective offers one, the caller's
    // stack stays as it was.
    if (!items.empty())
        stack = std::move(items.front());
}

std::optional<uint64_t> QuestProgressRuntime::FindModelInteraction(Player_t& player, const Terrain&,
                                                                   const TerrainRecords::ModelInfo_t& model, uint64_t) {
    player.GetMutex().AssertHeld();
    // Models placed without quest info are the cheap way out, before any quest is evaluated.
    if (!model.desc.questInfo)
        return std::nullopt;
    QuestModelUse_t use;
    use.player = player.SharedFromThis();
    use.position = BlockPosition(model.position);
    use.modelState = model.desc.state;
    use.interactionType = QuestModelInteractionRegular;
    // The model names only generated ids. Joined with the player's own source id they make the
    // full quest id, so the same model is matched against this player's quests.
    const uint64_t sourceId = player.questState->GetQuestSourceId();
    for (const auto& [generatedId, named] : *model.desc.questInfo)
        if (const auto ability = TakesModel(use.player, {generatedId, sourceId}, named, use, false))
            return *ability ? (*ability)->GetId() : 0;
    return std::nullopt;
}

uint8_t QuestProgressRuntime::QuestModelInteraction(Player_t& player, const SpaceLocationKey& where,
                                                    const TerrainRecords::ModelInfo_t& model, TIME now, bool force)
    REQUIRES_SHARED(player.GetMutex()) { // under the player's lock, as QuestView asserts
    // The client sees a change of a quest model's state only once it held for a while: a state
    // that flips and flips back at once (a quest step passing) does not flicker.
    static constexpr int64_t kHoldBackTicks = TIME::FromMilliseconds(250).ticks;
    // The true state right now; the rest of the method decides how long the previous one is still
    // reported.
    const bool active = QuestView(player, model, TerrainRecords::GetModelQuestInfoOrEmpty(model.desc));
    std::map<QuestModelKey_t, QuestModelState_t>& states = player.questState->questModels;
    // The key joins the model's place in the terrain with the terrain's place in space, so models
    // at equal block positions in different terrains do not share a state.
    const QuestModelKey_t key{model.position.x, model.position.y, model.position.z,
                              where.y,          where.x.x,        where.x.y,
                              where.x.z};
    auto found = states.find(key);
    if (found == states.end()) {
        // A model that was never active gets no entry, which keeps the map from growing with each
        // inactive model looked at.
        if (!active)
            return 0;
        found = states.emplace(key, QuestModelState_t{}).first;
    }
    // Bit 1 (value 2) is the latest true state and bit 0 (value 1) the state shown until the
    // deadline. From state 0, an activation gives 2 and reports 0; once the 250 ms are over the
    // same 2 reports 1. If the model turns inactive before that, the state returns to 0 and the
    // activation is never seen.
    QuestModelState_t& s = found->second;
    // Settled means that both bits agree or the hold time is over; from then on the true state is
    // reported. Bit 0 is not updated at that moment, so it may be read only while this is false.
    auto settled = [&] { return bool(s.state & 2) == bool(s.state & 1) || now.ticks > s.deadlineTicks; };
    if (force) {
        // Both bits are set alike, so the state is settled at once and reported without delay.
        s.state = active ? 3 : 0;
    } else if (active != bool(s.state & 2)) {
        // Must be worked out before the state and the deadline are overwritten, since settled()
        // reads both. It keeps what the client sees now: state 2 past its deadline shows 1, so a
        // deactivation stores 1 and goes on reporting 1 until the new deadline.
        const uint8_t shown = settled() ? uint8_t((s.state >> 1) & 1) : uint8_t(s.state & 1);
        s.state = uint8_t((active ? 2 : 0) | shown);
        s.deadlineTicks = now.ticks + kHoldBackTicks;
    }
    return settled() ? uint8_t((s.state >> 1) & 1) : uint8_t(s.state & 1);
}

bool QuestProgressRuntime::SeesQuestView(const Player_t& player, const Terrain&, const TerrainRecords::ModelInfo_t& model,
                                         const TerrainRecords::QuestInfo_t& quests, TIME, bool) const {
    // The player's quests are read under its lock; a caller without it (a ray or a beam through
    // the terrain) sees the model as placed.
    if (quests.empty() || !player.GetMutex().IsHeldByCurrentThread())
        return false;
    // QuestView takes a mutable player because it makes the shared pointer that the objectives
    // receive; the cast serves that call.
    return QuestView(const_cast<Player_t&>(player), model, quests);
}

bool QuestProgressRuntime::QuestView(Player_t& player, const TerrainRecords::ModelInfo_t& model,
                                     const TerrainRecords::QuestInfo_t& quests) const {
    // Returns before the lock is asserted, so a model without quests can be asked about without
    // holding the lock.
    if (quests.empty())
        return false;
    player.GetMutex().AssertHeld();
    QuestModelUse_t use;
    use.player = player.SharedFromThis();
    use.position = BlockPosition(model.position);
    use.modelState = model.desc.state;
    const uint64_t sourceId = player.questState->GetQuestSourceId();
    for (const auto& [generatedId, named] : quests)
        if (TakesModel(use.player, {generatedId, sourceId}, named, use, true))
            return true;
    return false;
}

void QuestProgressRuntime::CompleteModelInteraction(Player_t& player, const SharedPointer<Terrain>& terrain,
                                                    const TerrainRecords::ModelInfo_t& model, uint64_t instanceId,
                                                    std::set<InventoryPosition_t>& changed) {
    // The lock is held from here to the end, so progress, bags and the messages about them belong
    // to one state of the player. Effects that may not run under it are collected in `deferred`.
    player.GetMutex().AssertHeld();
    if (!model.desc.questInfo)
        return;
    const SharedPointer<Player_t> self = player.SharedFromThis();
    Player_t::InventoryOriginals originals;
    Deferred_t deferred;
    std::vector<InventoryItem_t> handOut;
    // One struct serves all quests of this use, so what an objective changes in it, such as the
    // model state, is seen by the objectives after it. Its pointers refer to locals and to the
    // caller's set and are valid only during this call.
    QuestModelUse_t use;
    use.player = self;
    use.position = BlockPosition(model.position);
    use.modelState = model.desc.state;
    use.interactionType = QuestModelInteractionRegular;
    use.slots = &changed;
    use.originals = &originals;
    use.deferred = &deferred;
    use.handOut = &handOut;
    use.instanceId = instanceId;
    AtomicPlayerActionParts parts;
    const uint64_t sourceId = player.questState->GetQuestSourceId();
    for (const auto& entry : *model.desc.questInfo) {
        const auto& named = entry.second; // a lambda may not capture a structured binding here
        const QuestID_t key{entry.first, sourceId};
        const GeneratedQuest* generated = FindGeneratedQuest(player, key);
        // The model may name quests this player does not have; these are skipped.
        if (!generated)
            continue;
        // Has to be set before the pass, since the callback hands `use` to the objectives of this
        // quest.
        use.quest = key;
        // Every objective the model names takes the use; the once-only effects happen at the first.
        PlayerQuestProgress::AddQuestProgress(
            self, *generated, sourceId, DefinitionOf(*generated),
            [&](const SharedPointer<Player_t>&, const QuestObjective::ResizeableBuffer& progress, AcceptedQuest_t&,
                const Quest&, const QuestObjective& objective, QuestObjectiveProgress_t) {
                // The pass offers each objective it visits, but only those the model names may
                // react. The test comes first, so an objective that is not named never sees the
                // use.
                if (!named.contains(uint16_t(objective.index)) || !objective.ModelInteractedWith(progress, use))
                    return false;
                // Placed inside the callback, so the list is empty again before the next objective
                // adds to it, and the slots it touches are in `changed` when the item actions are
                // made below.
                PlaceHandedOut(player, handOut, changed, originals);
                return true;
            },
            parts);
    }
    // Made once after all quests, so a slot touched by several objectives is sent with its final
    // contents. The set comes from the caller, and slots it already held are included.
    if (player.homeId != Player_t::kNone && !changed.empty())
        player.MakeSetItemActions(parts, changed);
    // Progress and item changes go out as one action, so the player does not see one without the
    // other.
    if (player.GetRecipientId() != Player_t::kNone && !parts.empty())
        SendAtomicPlayerAction(self, std::move(parts));
    // Compares with the state the model had before the use, so only an activation made by this use
    // is applied to the terrain. It is put in front so that it runs before the other delayed
    // actions.
    if ((use.modelState & kQuestModelActivated) && !(model.desc.state & kQuestModelActivated))
        deferred.insert(deferred.begin(), ActivateLater(terrain, model.position, player.GetPhases(), instanceId));
    // Queued instead of run here, because the player's lock is still held.
    RunLater(std::move(deferred));
}

QuestMovementRuntime::Touch_t QuestProgressRuntime::ModelInteractedWith(Player_t& player, const QuestID_t& key,
                                                                        uint16_t objective, const TouchedModel_t& model,
                                                                        bool, uint64_t instanceId,
                                                                        DeferredActions& deferred) {
    player.GetMutex().AssertHeld();
    // Returned unchanged when the quest or objective does not exist, so the caller needs no
    // separate error path.
    Touch_t touch;
    AcceptedQuest_t* entry = player.questState->FindAcceptedQuest(key);
    const GeneratedQuest* generated = FindGeneratedQuest(player, key);
    const SharedPointer<const Quest> quest = generated ? DefinitionOf(*generated) : SharedPointer<const Quest>();
    // The index comes from the caller and is checked here, before it is used on the offsets and
    // the objectives.
    if (!entry || !quest || objective >= quest->objectives.size())
        return touch;
    const std::vector<uint64_t> offsets = quest->ProgressOffsets(entry->progress);
    Player_t::InventoryOriginals originals;
    std::vector<InventoryItem_t> handOut;
    QuestModelUse_t use;
    use.player = player.SharedFromThis();
    use.quest = key;
    use.position = model.cell;
    // This path is for a player touching a model by moving; regular uses go through
    // CompleteModelInteraction. It sends nothing itself: changed slots and the advanced flag go
    // back in `touch`, delayed actions in the caller's `deferred`.
    use.interactionType = QuestModelInteractionStandOn;
    use.slots = &touch.changed;
    use.originals = &originals;
    use.deferred = &deferred;
    use.handOut = &handOut;
    use.instanceId = instanceId;
    // The pair of offset and buffer lets the objective write its own part of the quest's progress
    // in place, in the accepted quest itself.
    touch.advanced = quest->objectives[objective]->ModelInteractedWith({offsets[objective], &entry->progress}, use);
    // Without progress no items are placed and no activation is added.
    if (!touch.advanced)
        return touch;
    PlaceHandedOut(player, handOut, touch.changed, originals);
    if (use.modelState & kQuestModelActivated) {
        // The model position is filled in the order x, z, y, unlike the cell vector, so y and z
        // must not be swapped back.
        const TerrainModelPosition_t at{model.cell.x, model.cell.z, int32_t(model.cell.y), -1};
        // Only added to the list: the action takes the terrain's locks and has to wait until the
        // caller has released the player's lock.
        deferred.push_back(ActivateLater(player.GetTerrain(), at, player.GetPhases(), instanceId));
    }
    return touch;
}

void QuestProgressRuntime::PositionReached(Player_t& player, const Terrain& terrain, const VECTOR3<double>& position,
                                           ActionParts& actions) {
    player.GetMutex().AssertHeld();
    const SharedPointer<Player_t> self = player.SharedFromThis();
    // Only the quests with a reach-location objective the position lies at run the pass: most
    // steps reach no location, and the pass evaluates the whole quest.
    std::vector<QuestID_t> reached;
    // Only keys are collected here and the pass runs afterwards, which keeps its changes out of
    // the iteration over acceptedQuests.
    for (const auto& [key, entry] : player.questState->acceptedQuests) {
        if (!entry.IsStateActive())
            continue;
        const GeneratedQuest* generated = FindGeneratedQuest(player, key);
        const SharedPointer<const Quest> quest = generated ? DefinitionOf(*generated) : SharedPointer<const Quest>();
        if (!quest)
            continue;
        for (const QuestObjective* objective : quest->objectives) {
            // The cast gives null for objectives of other kinds, which are skipped. Whether the
            // objective is active is not asked here, so this is a first filter and not the
            // decision.
            const auto* location = dynamic_cast<const QuestObjectiveReachLocation*>(objective);
            if (location && location->IsAtLocation(terrain, position, *generated)) {
                reached.push_back(key);
                // One hit is enough: each quest is listed once and its pass runs once, even with
                // several locations at the same place.
                break;
            }
        }
    }
    for (const QuestID_t& key : reached) {
        // Looked up again by key, since no pointer is kept from the loop above and an earlier pass
        // may have changed the player's quests.
        const GeneratedQuest* generated = FindGeneratedQuest(player, key);
        if (!generated)
            continue;
        PlayerQuestProgress::AddQuestProgress(
            self, *generated, key.sourceId, DefinitionOf(*generated),
            [&](const SharedPointer<Player_t>&, const QuestObjective::ResizeableBuffer& progress, AcceptedQuest_t&,
                const Quest&, const QuestObjective& objective, QuestObjectiveProgress_t) {
                // Each objective the pass visits judges the position itself and reports whether
                // its progress changed.
                return objective.PositionReached(progress, terrain, position, generated);
            },
            actions);
    }
}

namespace QuestEvents {

bool EventTriggered(const SharedPointer<Player_t>& player, const std::string& name, std::string_view key, double value,
                    const std::string& text, uint64_t amount, AtomicPlayerActionParts& parts) {
    bool changed = false;
    PlayerQuestProgress::ForEachAcceptedQuest(
        player,
        [&](const SharedPointer<Player_t>&, const QuestObjective::ResizeableBuffer& progress, AcceptedQuest_t&,
            const Quest&, const QuestObjective& objective, QuestObjectiveProgress_t) {
            // The objective is called before the result is merged, so an event can count for
            // several objectives and quests, unlike a defeated encounter.
            const bool counted = objective.EventTriggered(progress, name, key, value, text, amount);
            changed |= counted;
            return counted;
        },
        parts);
    // True when at least one objective counted the event; the resulting actions are in `parts`.
    return changed;
}

} // namespace QuestEvents

void QuestProgressRuntime::NamedEvent(const SharedPointer<Player_t>& player, const std::string& name,
                                      std::string_view key, std::vector<std::unique_ptr<AtomicPlayerActionPart>>& parts) {
    // An event with only a name and a key: value and amount are 0 and the text is empty. The
    // result is dropped, since the caller learns of progress through `parts`.
    QuestEvents::EventTriggered(player, name, key, 0.0, std::string(), 0, parts);
}
