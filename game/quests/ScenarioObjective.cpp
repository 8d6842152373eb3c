// The scenario objective's progress byte, its spawn reference table and the NPC modifiers of
// its "ChangeNpc" actions.
#include "game/quests/ScenarioObjective.h"

#include <algorithm>

#include "core/NetworkBuffer.h"
#include "game/quests/ModelObjectives.h"
#include "rules/Ability.h"
#include "world/players/PlayerHandle.h"
#include "world/npcs/Npc.h"
#include "world/npcs/definitions/AiDefinition.h"

// The whole progress is one byte: nonzero reads as 1 of 1, zero as 0 of 1. An empty buffer counts
// as not completed.
QuestObjectiveProgress_t QuestObjectiveScenario::GetProgress(const Player_t&, const QuestID_t&,
                                                             const Network::CBuffer_t& progress,
                                                             const std::vector<QuestObjectiveProgress_t>&,
                                                             QuestItemReservations_t&) const {
    const bool completed = progress.remaining >= 1 && progress.cursor[0] != 0;
    return {completed ? 1 : 0, 1};
}

// The buffer is replaced by what remains after the written byte, so the next objective's progress
// starts right behind it.
void QuestObjectiveScenario::InitializeProgress(Network::Buffer_t& progress) const {
    progress = Network::WriteU8(progress, 0);
}

// Answers true for the call that completes the objective: with a stored 0 it writes 1 and returns
// true, and the next call finds the 1 and returns false. A buffer without the byte also answers
// true, with nothing written.
bool QuestObjectiveScenario::ScenarioCompleted(const ResizeableBuffer& progress) const {
    const Network::CBuffer_t readable = progress.Readable();
    if (readable.remaining >= 1 && readable.cursor[0] != 0)
        return false;
    if (readable.remaining >= 1)
        Network::WriteU8(progress.Writable(), 1);
    return true;
}

// --- player events --------------------------------------------------------------------------------

namespace {

using Scenario = QuestObjectiveScenario;

// Walks the started actions of the context's current phase in ascending id; the first player
// action that `take` accepts ends the walk, and its changed state goes to the run's players.
template <class Take>
bool ForwardChanging(const Scenario& scenario, const Scenario::ScenarioContext_t& context, Take&& take) {
    // An empty context, as for a player in no run, ends here. With three phases only the stage
    // indexes 0 to 2 pass, which keeps the lookup below in bounds.
    if (!context.instance || !context.stage || context.stageIndex < 0 ||
        uint64_t(context.stageIndex) >= scenario.phases.size())
        return false;
    const Scenario::Phase_t& phase = scenario.phases[size_t(context.stageIndex)];
    for (auto& [key, bytes] : *context.stage) {
        // The stage holds state bytes by action key and the phase holds the definitions. A key
        // without a definition in this phase is passed over.
        const auto found = phase.find(key);
        if (found == phase.end())
            continue;
        const auto* action = dynamic_cast<const Scenario::PlayerAction*>(found->second.get());
        // Actions that are not player actions cannot take an interaction, so the walk goes on past
        // them.
        if (action == nullptr)
            continue;
        ScenarioActionState_t state{bytes};
        if (!take(*action, state))
            continue;
        // An action can accept an event without changing its state. The event then counts as
        // handled, but the players get no packet. Otherwise just this action's bytes are sent, not
        // the whole stage.
        if (state.changed)
            SendScenarioProgress(*context.instance, uint64_t(context.stageIndex), 0, {{key, bytes}});
        return true;
    }
    return false;
}

// The read-only counterpart of ForwardChanging: the same walk, but the bytes are passed as const
// and nothing is sent. Output variables captured by `ask` are not reset between actions, so a
// value written by one that declined remains unless a later one overwrites it.
template <class Ask>
bool ForwardAsking(const Scenario& scenario, const Scenario::ScenarioContext_t& context, Ask&& ask) {
    if (!context.instance || !context.stage || context.stageIndex < 0 ||
        uint64_t(context.stageIndex) >= scenario.phases.size())
        return false;
    const Scenario::Phase_t& phase = scenario.phases[size_t(context.stageIndex)];
    for (const auto& [key, bytes] : *context.stage) {
        const auto found = phase.find(key);
        if (found == phase.end())
            continue;
        const auto* action = dynamic_cast<const Scenario::PlayerAction*>(found->second.get());
        if (action != nullptr && ask(*action, std::span<const uint8_t>(bytes)))
            return true;
    }
    return false;
}

// The player's run of (generated quest, objective), held under its stripe; empty when the player
// is in no run of it. Under the player's lock.
Scenario::ScenarioContext_t ContextOf(const Player_t& player, uint64_t generatedId, uint64_t objectiveIndex) {
    // The run is keyed by a 16-bit index. Without this test, index 65536 would be cut to 0 and
    // find the run of another objective.
    if (objectiveIndex > 0xFFFF)
        return {};
    return TerrainInstance::GetLocked(PlayerAsCharacter(player).GetTerrainInstanceID(), generatedId,
                                      uint16_t(objectiveIndex));
}

// The entity name under which the run knows the NPC; empty when none.
std::string NpcNameIn(const TerrainInstance& instance, uint64_t npcId) {
    // Matches by id alone, without checking whether the NPC still exists. An id listed under
    // several names gets the first in the map's order.
    for (const auto& [name, npcs] : instance.namedNPCs)
        if (npcs.contains(npcId))
            return name;
    return {};
}

// The entity name under which the run knows the model at `position`; empty when none.
std::string ModelNameIn(const TerrainInstance& instance, const VECTOR3<int64_t>& position) {
    for (const auto& [name, models] : instance.namedModels)
        for (const ScenarioModel_t& model : models)
            if (model.position == position)
                return name;
    return {};
}

} // namespace

bool QuestObjectiveScenario::ForwardNpcInteraction(const ScenarioContext_t& context, const SharedPointer<NPC_t>& npc,
                                                   const std::string& name) const {
    return ForwardChanging(*this, context, [&](const PlayerAction& action, ScenarioActionState_t& state) {
        // questId is the objective's own member, whereas the run was found through the generated
        // quest id in the event.
        return action.NpcInteractedWith(state, questId, npc, name, context);
    });
}

bool QuestObjectiveScenario::ForwardCanInteractWithNpc(const ScenarioContext_t& context, const NPC_t& npc,
                                                       uint64_t& abilityId, const std::string& name) const {
    return ForwardAsking(*this, context, [&](const PlayerAction& action, std::span<const uint8_t> state) {
        return action.CanInteractWithNpc(state, npc, abilityId, name);
    });
}

bool QuestObjectiveScenario::ForwardModelInteraction(const ScenarioContext_t& context,
                                                     const VECTOR3<int64_t>& position, uint32_t interaction,
                                                     const std::string& name) const {
    return ForwardChanging(*this, context, [&](const PlayerAction& action, ScenarioActionState_t& state) {
        return action.ModelInteractedWith(state, position, interaction, name);
    });
}

bool QuestObjectiveScenario::ForwardCanInteractWithModel(const ScenarioContext_t& context,
                                                         const VECTOR3<int64_t>& position, uint32_t interaction,
                                                         uint64_t& abilityId, const std::string& name,
                                                         bool& alreadyUsed) const {
    return ForwardAsking(*this, context, [&](const PlayerAction& action, std::span<const uint8_t> state) {
        return action.CanInteractWithModel(state, position, interaction, abilityId, name, alreadyUsed);
    });
}

// Finds the player's run, then the name under which the run knows the NPC, then the action that
// takes the event. The progress buffer is unused because action states live in the run. The caller
// holds the player's lock, as ContextOf needs.
bool QuestObjectiveScenario::NpcInteractedWith(const ResizeableBuffer&, QuestNpcEvent_t& event) const {
    if (!event.player || !event.npc)
        return false;
    // Kept in a local until the return, so the run's stripe stays held while names are searched
    // and action states are changed.
    const ScenarioContext_t context = ContextOf(*event.player, event.key.questId, index);
    if (!context.instance)
        return false;
    const std::string name = NpcNameIn(*context.instance, event.npc->GetNpcId());
    // An NPC that the run has no name for is not part of the scenario, so no action is asked about
    // it.
    return !name.empty() && ForwardNpcInteraction(context, event.npc, name);
}

bool QuestObjectiveScenario::CanInteractWithNpc(const Network::CBuffer_t&, const SharedPointer<Player_t>& player,
                                                const QuestID_t& quest, const NPC_t& npc, uint64_t& abilityId) const {
    // Cleared before the first exit, so a refusal for want of a player or a run cannot leave an
    // old ability id behind.
    abilityId = 0;
    if (!player)
        return false;
    const ScenarioContext_t context = ContextOf(*player, quest.questId, index);
    if (!context.instance)
        return false;
    const std::string name = NpcNameIn(*context.instance, npc.GetNpcId());
    return !name.empty() && ForwardCanInteractWithNpc(context, npc, abilityId, name);
}

bool QuestObjectiveScenario::ModelInteractedWith(const ResizeableBuffer&, QuestModelUse_t& use) const {
    if (!use.player)
        return false;
    const ScenarioContext_t context = ContextOf(*use.player, use.quest.questId, index);
    if (!context.instance)
        return false;
    const std::string name = ModelNameIn(*context.instance, use.position);
    // As with NPCs, a position that the run does not know yields an empty name and ends the
    // handling.
    return !name.empty() && ForwardModelInteraction(context, use.position, use.interactionType, name);
}

bool QuestObjectiveScenario::CanInteractWithModel(const Network::CBuffer_t&, const QuestModelUse_t& use,
                                                  SharedPointer<const Ability>& ability, bool& alreadyUsed) const {
    if (!use.player)
        return false;
    const ScenarioContext_t context = ContextOf(*use.player, use.quest.questId, index);
    if (!context.instance)
        return false;
    const std::string name = ModelNameIn(*context.instance, use.position);
    uint64_t abilityId = 0;
    const bool allowed =
        !name.empty() && ForwardCanInteractWithModel(context, use.position, use.interactionType, abilityId, name,
                                                     alreadyUsed);
    // Looked up independently of `allowed`, so an action that declines but names an ability still
    // hands it to the caller. With an id of 0, `ability` keeps its previous value.
    if (abilityId != 0)
        ability = AbilityLoader::GetAbility(abilityId);
    return allowed;
}

// Collects references to the same spawn in one entry whose index range grows to cover them all. A
// first call with 2 to 5 creates the entry, and a second with 1 to 3 widens it to 1 to 5, while
// both original ranges stay in Requests.
void AddSpawnReference(SpawnReferenceTable& table, const std::vector<int64_t>& requests, const std::string& spawnName,
                       uint64_t object, uint64_t minIndex, uint64_t maxIndex, uint32_t kind,
                       const std::string& extraName) {
    // The size before the append is exactly the index that a new entry will get. For a known key
    // try_emplace changes nothing, and at->second is the index stored earlier.
    const auto [at, added] = table.Lookup.try_emplace(SpawnReferenceKey{spawnName, object, kind, extraName},
                                                      table.Entries.size());
    if (added) {
        SpawnReference_t& entry = table.Entries.emplace_back();
        entry.SpawnName = spawnName;
        entry.ExtraName = extraName;
        entry.Object = object;
        entry.Kind = kind;
        // A new entry starts with the caller's own range, because the min and max below would
        // otherwise be taken against default values.
        entry.MinIndex = minIndex;
        entry.MaxIndex = maxIndex;
    }
    SpawnReference_t& entry = table.Entries[at->second];
    entry.MinIndex = std::min(entry.MinIndex, minIndex);
    entry.MaxIndex = std::max(entry.MaxIndex, maxIndex);
    // An empty request list has no last position; the slot then wraps as an unsigned count does.
    entry.Requests.push_back({uint64_t(requests.size()) - 1, maxIndex, minIndex});
}

namespace {

constexpr uint64_t kNotAttackableMarks = NPC_t::FlagBits::perPlayerTarget | NPC_t::FlagBits::perPlayerTargetForTargetable;

// Stores what clients are shown, marking the NPC changed when it differs.
void Show(NPC_t& npc, uint64_t shown) REQUIRES(npc.GetMutex()) {
    // The mark is set but never cleared here, so a later change that makes no difference cannot
    // undo an earlier one that clients have yet to see.
    if (shown != npc.VisibleFlags)
        npc.views.Changed = 1;
    npc.VisibleFlags = shown;
}

void SetAttitude(NPC_t& npc, uint64_t attitude) REQUIRES(npc.GetMutex()) {
    // The shown word is rebuilt from the not-attackable marks in Flags plus the attitude, so its
    // other bits are dropped. Flags itself loses just its old attitude and keeps the rest. The
    // attitude passed in has to lie within attitudeMask, or it would set unrelated bits.
    Show(npc, (npc.Flags & kNotAttackableMarks) | attitude);
    npc.Flags = (npc.Flags & ~NPC_t::FlagBits::attitudeMask) | attitude;
}

} // namespace

// The callers hold the NPC's lock; the declaration sees NPC_t only declared, so it cannot name
// that lock for the analysis.
void NpcModifier::operator()(NPC_t& npc) const NO_THREAD_SAFETY_ANALYSIS {
    using Bits = NPC_t::FlagBits;
    // The attitude kinds store 0 for friendly, 1 for neutral and 2 for hostile. Modifiers run in
    // order on the same NPC, so of two that set an attitude the later one wins.
    switch (kind) {
    case ENpcModifier::SetAttitudeFriendly:
        SetAttitude(npc, 0);
        break;
    case ENpcModifier::SetAttitudeNeutral:
        SetAttitude(npc, 1);
        break;
    case ENpcModifier::SetAttitudeHostile:
        SetAttitude(npc, 2);
        break;
    case ENpcModifier::MakeAttackable:
        // Unlike an attitude change, this starts from the word already shown and clears the two
        // marks, so the other shown bits survive.
        Show(npc, npc.VisibleFlags & ~kNotAttackableMarks);
        npc.Flags &= ~kNotAttackableMarks;
        break;
    case ENpcModifier::MakeNotAttackable:
        // Sets one of the two marks, while MakeAttackable clears both and so also undoes this one.
        Show(npc, npc.VisibleFlags | Bits::perPlayerTarget);
        npc.Flags |= Bits::perPlayerTarget;
        break;
    case ENpcModifier::SetHelpPlayerInCombat:
        // The combat help kinds change Flags directly and bypass Show, so neither the shown word
        // nor the changed mark is touched by them.
        npc.Flags = (npc.Flags & ~Bits::attackable) | Bits::targetable;
        break;
    case ENpcModifier::ClearHelpPlayerInCombat:
        // Clears both bits, so an NPC that was attackable before SetHelpPlayerInCombat does not
        // get that bit back.
        npc.Flags &= ~(Bits::attackable | Bits::targetable);
        break;
    case ENpcModifier::SetAI:
        // The AI tick reports the change of id; an id without a definition gets the default
        // definition but is still stored. The id also becomes the one the NPC returns to, so
        // that an evade keeps the scenario's AI, and the quest override mark is cleared.
        npc.AIID.Set(aiId);
        npc.AIID = NPC_t::Tracked_t<uint64_t>(aiId, &npc.views.Changed);
        npc.AI = AI_Base::GetAI(aiId);
        npc.overrides.AIOverridden = 0;
        break;
    }
}
